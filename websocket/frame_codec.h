#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mervane {

// Opcodes of RFC 6455.
inline constexpr int OpContinuation = 0;
inline constexpr int OpText = 1;
inline constexpr int OpBinary = 2;
inline constexpr int OpClose = 8;
inline constexpr int OpPing = 9;
inline constexpr int OpPong = 10;

// One frame's fields: the FIN bit, the three reserved bits, the opcode and
// the payload (unmasked). Frames travel through the connection, its events
// and hooks as one value.
struct TFrame {
  bool Final = true;
  bool Rsv1 = false, Rsv2 = false, Rsv3 = false;
  int Code = OpContinuation;
  std::string Data;
};

// value as unsigned upper-case hex, at least digits long, each pair of
// digits one byte: digits 4 gives 2 bytes, 16 gives 8 (the first four zero).
std::string EncodeBigEndian(std::uint32_t value, int digits);

// The header of an unmasked frame with the flags and opcode of frame and a
// payload of size bytes (size below 4 GiB); frame.Data is not looked at.
std::string EncodeFrameHeader(const TFrame& frame, std::uint32_t size);

// One unmasked frame ready for the wire, shared by every connection a
// broadcast reaches: it is encoded once.
// The header's first byte holds the flags and the opcode, so they are not
// kept a second time.
struct TEncodedFrame {
  std::string Bytes;  // header and payload
  std::size_t HeaderSize = 0;
  // Bytes that are no frame (the handshake's answer, queued ahead of every
  // frame): no written event, no header to read.
  bool Raw = false;
  std::string_view Payload() const { return std::string_view(Bytes).substr(HeaderSize); }
  int Code() const { return static_cast<std::uint8_t>(Bytes[0]) & 0x0F; }
  // The frame as a value again (its payload copied).
  TFrame Frame() const;
};
TEncodedFrame EncodeFrame(const TFrame& frame);

// The first two header bytes of a frame, taken apart.
struct TFrameStart {
  bool Final = false, Rsv1 = false, Rsv2 = false, Rsv3 = false;
  int Opcode = 0;
  bool Masked = false;
  int LengthCode = 0;  // 0 to 127
};
TFrameStart DecodeFrameStart(std::uint8_t byte0, std::uint8_t byte1);
// How many extended length bytes follow for a length code: 0, 2 or 8.
constexpr int ExtendedLengthBytes(int lengthCode) {
  return lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0;
}
// The big-endian number of the extended length bytes.
std::uint64_t DecodeBigEndian(std::string_view bytes);
// XORs data in place with the 4-byte masking key.
void Unmask(std::string& data, const std::uint8_t key[4]);

// The payload of a close frame and its parts: code 1005 and the whole payload
// as reason when it has fewer than two bytes.
std::string ClosePayload(int code, const std::string& reason);
void ParseClosePayload(const std::string& payload, int& code, std::string& reason);

}  // namespace mervane
