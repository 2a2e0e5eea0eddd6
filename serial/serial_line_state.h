#pragma once

#include <cstdint>

namespace mervane {

// The line parameters of a serial device in the shape of the Win32
// device-control block. The Windows layer copies it to and from a DCB; the
// POSIX layer translates it to and from termios, so the driver builds the same
// record on every system.
struct TLineState {
  std::uint32_t DCBlength = 0;
  std::uint32_t BaudRate = 0;
  std::uint32_t Flags = 0;  // the DCB flag word, see the constants below
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;

  bool operator==(const TLineState&) const = default;
};

// Size of the Win32 DCB, which the record stands for.
inline constexpr std::uint32_t LineStateRecordSize = 28;

// Bits of TLineState::Flags, as the DCB bit fields lie in their word.
namespace dcb {
inline constexpr std::uint32_t fBinary = 0x1;
inline constexpr std::uint32_t fParity = 0x2;
inline constexpr std::uint32_t fOutxCtsFlow = 0x4;
inline constexpr std::uint32_t fOutxDsrFlow = 0x8;
inline constexpr std::uint32_t DtrControlShift = 4;  // two bits
inline constexpr std::uint32_t DtrControlMask = 0x30;
inline constexpr std::uint32_t DtrControlEnable = 0x10;
inline constexpr std::uint32_t fDsrSensitivity = 0x40;
inline constexpr std::uint32_t fTXContinueOnXoff = 0x80;
inline constexpr std::uint32_t fOutX = 0x100;
inline constexpr std::uint32_t fInX = 0x200;
inline constexpr std::uint32_t fErrorChar = 0x400;
inline constexpr std::uint32_t fNull = 0x800;
inline constexpr std::uint32_t RtsControlShift = 12;  // two bits
inline constexpr std::uint32_t RtsControlMask = 0x3000;
inline constexpr std::uint32_t RtsControlEnable = 0x1000;
inline constexpr std::uint32_t RtsControlHandshake = 0x2000;
inline constexpr std::uint32_t fAbortOnError = 0x4000;
}  // namespace dcb

}  // namespace mervane
