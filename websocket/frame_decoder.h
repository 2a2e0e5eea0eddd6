#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "websocket/frame_codec.h"

namespace mervane {

// Turns the bytes a client sends into frames, with no I/O of its own: the
// connection feeds it what the socket gave, the fuzz target what it made up.
// It applies the rules of RFC 6455 to what a client may send and fails with
// the close code to answer (1002 protocol error, 1007 a close reason that is
// not UTF-8, 1003 an opcode it does not know, 1009 a message too big).
class TFrameDecoder {
 public:
  // The largest message (all its fragments) taken in. The agent never reads
  // what clients send, so nothing larger has a use; it bounds the memory a
  // client can make a connection hold.
  static constexpr std::size_t DefaultMaxMessageSize = 1 << 20;

  enum class TStatus { NeedMore, Frame, Failed };

  // A server takes masked frames only.
  bool RequireMasked = true;
  // permessage-deflate was agreed: RSV1 marks a compressed data message.
  bool Rsv1Allowed = false;
  std::size_t MaxMessageSize = DefaultMaxMessageSize;

  // Appends received bytes. Feed in pieces of bounded size: the decoder holds
  // at most one frame of MaxMessageSize plus what it was given at once.
  void Feed(std::string_view bytes);
  // The next whole frame as the client sent it (payload unmasked), or NeedMore, or Failed (for
  // good, with ErrorCode and ErrorReason). A failure is known as soon as the header shows it,
  // before its payload arrives.
  TStatus Next(TFrame& frame);

  int ErrorCode() const { return FErrorCode; }
  const std::string& ErrorReason() const { return FErrorReason; }
  bool Failed() const { return FErrorCode != 0; }
  // Bytes fed and not yet handed out.
  std::size_t Buffered() const { return FInput.size() - FStart; }

 private:
  TStatus Fail(int code, std::string reason = {});

  enum class TMessage { None, Text, Binary };

  std::string FInput;
  std::size_t FStart = 0;
  TMessage FMessage = TMessage::None;
  std::size_t FMessageSize = 0;
  int FErrorCode = 0;
  std::string FErrorReason;
};

// RFC 6455 opcode kinds.
constexpr bool IsKnownOpcode(int opcode) {
  return opcode == 0 || opcode == 1 || opcode == 2 || opcode == 8 || opcode == 9 || opcode == 10;
}
constexpr bool IsControlOpcode(int opcode) {
  return opcode >= 8;
}
// A close code that a peer may put on the wire.
constexpr bool IsSendableCloseCode(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}
bool IsValidUtf8(std::string_view text);

}  // namespace mervane
