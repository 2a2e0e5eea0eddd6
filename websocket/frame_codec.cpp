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

std::string EncodeFrameHeader(bool Final, bool Rsv1, bool Rsv2, bool Rsv3, int Opcode,
                              std::uint32_t Size) {
  std::string header;
  header += static_cast<char>((Final ? 0x80 : 0) | (Rsv1 ? 0x40 : 0) | (Rsv2 ? 0x20 : 0) |
                              (Rsv3 ? 0x10 : 0) | (Opcode & 0x0F));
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

TEncodedFrame EncodeFrame(bool Final, bool Rsv1, bool Rsv2, bool Rsv3, int Opcode,
                          std::string_view Payload) {
  TEncodedFrame frame;
  frame.Final = Final;
  frame.Rsv1 = Rsv1;
  frame.Rsv2 = Rsv2;
  frame.Rsv3 = Rsv3;
  frame.Opcode = Opcode;
  frame.Bytes = EncodeFrameHeader(Final, Rsv1, Rsv2, Rsv3, Opcode,
                                  static_cast<std::uint32_t>(Payload.size()));
  frame.HeaderSize = frame.Bytes.size();
  frame.Bytes.append(Payload);
  return frame;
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
