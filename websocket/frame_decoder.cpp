/*
 * Cuts a stream of received bytes into checked frames. Feed appends to one buffer and Next parses
 * from the read offset FStart, which moves only once a whole frame is there, so after NeedMore the
 * same header is simply parsed again. FMessage and FMessageSize carry the state of a fragmented
 * message from one call to the next. The first broken rule goes through Fail, after which Feed
 * ignores its input and Next keeps returning Failed.
 */
#include "websocket/frame_decoder.h"

#include "websocket/frame_codec.h"

namespace mervane {

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the text.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values
    // above 0x10FFFF are refused too, while C3 A9 passes as 0xE9.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void TFrameDecoder::Feed(std::string_view bytes) {
  if (Failed()) return;
  // Consumed bytes are dropped before the buffer grows, so it never holds
  // more than the frame in progress and the new bytes.
  if (FStart > 0 && (FStart == FInput.size() || FStart >= FInput.size() / 2)) {
    FInput.erase(0, FStart);
    FStart = 0;
    if (FInput.empty() && FInput.capacity() > 4 * 65536) std::string().swap(FInput);
  }
  FInput.append(bytes);
}

// The code must not be 0, because Failed() tells a failure by it. Swapping with an empty string
// releases the buffer's memory, which clear() need not do.
TFrameDecoder::TStatus TFrameDecoder::Fail(int code, std::string reason) {
  FErrorCode = code;
  FErrorReason = std::move(reason);
  std::string().swap(FInput);
  FStart = 0;
  return TStatus::Failed;
}

TFrameDecoder::TStatus TFrameDecoder::Next(TFrame& frame) {
  if (Failed()) return TStatus::Failed;
  std::string_view in(FInput);
  in.remove_prefix(FStart);
  if (in.size() < 2) return TStatus::NeedMore;
  TFrameStart start =
      DecodeFrameStart(static_cast<std::uint8_t>(in[0]), static_cast<std::uint8_t>(in[1]));
  if (RequireMasked && !start.Masked) return Fail(1002);
  // Refused before its length is read: an unknown frame of any size gets the
  // same answer, not 1009.
  if (!IsKnownOpcode(start.Opcode))
    return Fail(1003, "Unknown data type: " + std::to_string(start.Opcode));
  std::size_t extended = static_cast<std::size_t>(ExtendedLengthBytes(start.LengthCode));
  // A masked frame of 300 bytes has 2 extended bytes, so its header is 8 bytes and the key starts
  // at offset 4.
  std::size_t headerSize = 2 + extended + (start.Masked ? 4 : 0);
  if (in.size() < 2 + extended) return TStatus::NeedMore;
  std::uint64_t length = extended ? DecodeBigEndian(in.substr(2, extended))
                                  : static_cast<std::uint64_t>(start.LengthCode);
  if (length >> 63) return Fail(1002);  // the top bit may not be set

  const int op = start.Opcode;
  if (start.Rsv2 || start.Rsv3) return Fail(1002);
  // RSV1 belongs to the first frame of a message, so a continuation that carries it is refused
  // even when Rsv1Allowed is set.
  if (start.Rsv1 && !(Rsv1Allowed && (op == OpText || op == OpBinary))) return Fail(1002);
  if (IsControlOpcode(op) && (!start.Final || length > 125)) return Fail(1002);
  if (op == OpContinuation && FMessage == TMessage::None) return Fail(1002, "Unknown continuaton");
  if ((op == OpText || op == OpBinary) && FMessage != TMessage::None) return Fail(1002);
  // Subtracting from the limit instead of adding to length avoids overflow. With control frames
  // held to 125 bytes above, it also bounds the sum in the next check.
  if (!IsControlOpcode(op) && length > MaxMessageSize - FMessageSize) return Fail(1009);

  if (in.size() < headerSize + length) return TStatus::NeedMore;
  frame.Final = start.Final;
  frame.Rsv1 = start.Rsv1;
  frame.Rsv2 = start.Rsv2;
  frame.Rsv3 = start.Rsv3;
  frame.Code = op;
  frame.Data.assign(in.substr(headerSize, static_cast<std::size_t>(length)));
  if (start.Masked) {
    std::uint8_t key[4];
    for (int i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(in[2 + extended + i]);
    Unmask(frame.Data, key);
  }
  FStart += headerSize + static_cast<std::size_t>(length);

  if (op == OpClose) {
    // An empty close payload is allowed, but a single byte cannot hold the two-byte code.
    if (frame.Data.size() == 1) return Fail(1002);
    if (frame.Data.size() >= 2) {
      int code = 0;
      std::string reason;
      ParseClosePayload(frame.Data, code, reason);
      if (!IsSendableCloseCode(code)) return Fail(1002);
      if (!IsValidUtf8(reason)) return Fail(1007);
    }
  } else if (op == OpText || op == OpBinary || op == OpContinuation) {
    // Control frames skip this branch, so a ping between two fragments leaves the message state
    // alone. A continuation keeps the type set by the first fragment and adds to its size.
    if (op != OpContinuation) FMessage = op == OpText ? TMessage::Text : TMessage::Binary;
    FMessageSize += static_cast<std::size_t>(length);
    if (start.Final) {
      FMessage = TMessage::None;
      FMessageSize = 0;
    }
  }
  return TStatus::Frame;
}

}  // namespace mervane
