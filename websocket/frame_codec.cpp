/*
 * Turns WebSocket frames into wire bytes and takes received headers and close payloads apart
 * again. EncodeFrame puts the header in front of the payload and records where it ends, so that a
 * TEncodedFrame can later give back the same fields. The decoding functions each do one step and
 * keep no state, so their caller must pass the right bytes in the right order.
 */
#include "websocket/frame_codec.h"

#include <cstdio>

namespace mervane {

std::string EncodeBigEndian(std::uint32_t value, int digits) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%0*X", digits, static_cast<unsigned>(value));
  std::string text = hex;
  // A value wider than digits can print an odd count: 0x12345 with digits 4 gives 12345, padded to
  // 012345, so three bytes come out.
  if (text.size() % 2) text.insert(text.begin(), '0');
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string EncodeFrameHeader(const TFrame& frame, std::uint32_t size) {
  std::string header;
  header +=
      static_cast<char>((frame.Final ? 0x80 : 0) | (frame.Rsv1 ? 0x40 : 0) |
                        (frame.Rsv2 ? 0x20 : 0) | (frame.Rsv3 ? 0x10 : 0) | (frame.Code & 0x0F));
  // Size 125 fits the second byte itself, 300 becomes 126 then 01 2C, and 65536 becomes 127 then
  // eight bytes.
  if (size < 126) {
    header += static_cast<char>(size);
  } else if (size < 65536) {
    header += static_cast<char>(126);
    header += EncodeBigEndian(size, 4);
  } else {
    header += static_cast<char>(127);
    header += EncodeBigEndian(size, 16);
  }
  return header;
}

TEncodedFrame EncodeFrame(const TFrame& frame) {
  TEncodedFrame encoded;
  encoded.Bytes = EncodeFrameHeader(frame, static_cast<std::uint32_t>(frame.Data.size()));
  encoded.HeaderSize = encoded.Bytes.size();
  encoded.Bytes.append(frame.Data);
  return encoded;
}

TFrame TEncodedFrame::Frame() const {
  TFrameStart start =
      DecodeFrameStart(static_cast<std::uint8_t>(Bytes[0]), static_cast<std::uint8_t>(Bytes[1]));
  return TFrame{.Final = start.Final,
                .Rsv1 = start.Rsv1,
                .Rsv2 = start.Rsv2,
                .Rsv3 = start.Rsv3,
                .Code = start.Opcode,
                .Data = std::string(Payload())};
}

TFrameStart DecodeFrameStart(std::uint8_t byte0, std::uint8_t byte1) {
  TFrameStart start;
  start.Final = byte0 & 0x80;
  start.Rsv1 = byte0 & 0x40;
  start.Rsv2 = byte0 & 0x20;
  start.Rsv3 = byte0 & 0x10;
  start.Opcode = byte0 & 0x0F;
  start.Masked = byte1 & 0x80;
  start.LengthCode = byte1 & 0x7F;
  return start;
}

std::uint64_t DecodeBigEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  // Without the cast a byte such as 0xFF could be sign-extended and overwrite the higher bits
  // already gathered.
  for (char c : bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

// The key position restarts at 0 on each call, so data must begin at the payload's first byte.
void Unmask(std::string& data, const std::uint8_t key[4]) {
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ key[i % 4]);
}

std::string ClosePayload(int code, const std::string& reason) {
  // Two code bytes and at most 123 of reason stay within the 125 bytes a control frame may carry.
  return EncodeBigEndian(static_cast<std::uint32_t>(code), 4) + reason.substr(0, 123);
}

void ParseClosePayload(const std::string& payload, int& code, std::string& reason) {
  code = 1005;
  reason = payload;
  if (payload.size() >= 2) {
    code = static_cast<std::uint8_t>(payload[0]) * 256 + static_cast<std::uint8_t>(payload[1]);
    reason = payload.substr(2);
  }
}

}  // namespace mervane
