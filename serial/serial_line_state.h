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
  std::uint8_t Parity = 0;    // one of the parity codes below
  std::uint8_t StopBits = 0;  // one of the stop-bit codes below
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;

  bool operator==(const TLineState&) const = default;
};

// TLineState::Parity, as the DCB holds it.
inline constexpr std::uint8_t NoParity = 0;
inline constexpr std::uint8_t OddParity = 1;
inline constexpr std::uint8_t EvenParity = 2;
inline constexpr std::uint8_t MarkParity = 3;
inline constexpr std::uint8_t SpaceParity = 4;

// TLineState::StopBits: the device's codes, not bit counts.
inline constexpr std::uint8_t OneStopBit = 0;
inline constexpr std::uint8_t OneAndHalfStopBits = 1;
inline constexpr std::uint8_t TwoStopBits = 2;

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
