#include "websocket/frame_codec.h"

#include <cstdio>

namespace mervane {

std::string EncodeBigEndian(std::uint32_t Value, int Digits) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%0*X", Digits, static_cast<unsigned>(Value));
  std::string text = hex;
  if (text.size() % 2) text.insert(text.begin(), '0');
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string EncodeFrameHeader(const TFrame& Frame, std::uint32_t Size) {
  std::string header;
  header +=
      static_cast<char>((Frame.Final ? 0x80 : 0) | (Frame.Rsv1 ? 0x40 : 0) |
                        (Frame.Rsv2 ? 0x20 : 0) | (Frame.Rsv3 ? 0x10 : 0) | (Frame.Code & 0x0F));
  if (Size < 126) {
    header += static_cast<char>(Size);
  } else if (Size < 65536) {
    header += static_cast<char>(126);
    header += EncodeBigEndian(Size, 4);
  } else {
    header += static_cast<char>(127);
    header += EncodeBigEndian(Size, 16);
  }
  return header;
}

TEncodedFrame EncodeFrame(const TFrame& Frame) {
  TEncodedFrame encoded;
  encoded.Bytes = EncodeFrameHeader(Frame, static_cast<std::uint32_t>(Frame.Data.size()));
  encoded.HeaderSize = encoded.Bytes.size();
  encoded.Bytes.append(Frame.Data);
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

TFrameStart DecodeFrameStart(std::uint8_t Byte0, std::uint8_t Byte1) {
  TFrameStart start;
  start.Final = Byte0 & 0x80;
  start.Rsv1 = Byte0 & 0x40;
  start.Rsv2 = Byte0 & 0x20;
  start.Rsv3 = Byte0 & 0x10;
  start.Opcode = Byte0 & 0x0F;
  start.Masked = Byte1 & 0x80;
  start.LengthCode = Byte1 & 0x7F;
  return start;
}

std::uint64_t DecodeBigEndian(std::string_view Bytes) {
  std::uint64_t value = 0;
  for (char c : Bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

void Unmask(std::string& Data, const std::uint8_t Key[4]) {
  for (std::size_t i = 0; i < Data.size(); ++i)
    Data[i] = static_cast<char>(static_cast<std::uint8_t>(Data[i]) ^ Key[i % 4]);
}

std::string ClosePayload(int Code, const std::string& Reason) {
  return EncodeBigEndian(static_cast<std::uint32_t>(Code), 4) + Reason.substr(0, 123);
}

void ParseClosePayload(const std::string& Payload, int& Code, std::string& Reason) {
  Code = 1005;
  Reason = Payload;
  if (Payload.size() >= 2) {
    Code = static_cast<std::uint8_t>(Payload[0]) * 256 + static_cast<std::uint8_t>(Payload[1]);
    Reason = Payload.substr(2);
  }
}

}  // namespace mervane
