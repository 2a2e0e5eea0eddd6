#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "websocket/admission.h"
#include "websocket/frame_codec.h"

namespace mervane {

class TWebSocketCustomConnection;

// What other threads hand to a server's loop. Only the loop touches a
// connection, so everything done to one from elsewhere arrives as one of
// these, in the order it was made.
using TSharedFrame = std::shared_ptr<const TEncodedFrame>;

// Frame for every open connection, or, with a Protocol, for those that did
// not choose it and Chosen for those that did. A null frame goes to nobody.
struct TBroadcastMessage {
  TSharedFrame Frame;
  std::string Protocol;
  TSharedFrame Chosen;
};
// One connection's own frame.
struct TSendMessage {
  std::shared_ptr<TWebSocketCustomConnection> To;
  TSharedFrame Frame;
};
// A stop asked for off the loop.
struct TStopMessage {
  std::shared_ptr<TWebSocketCustomConnection> Of;
};
// What the main thread decided about the client Id (OnBeforeAddConnection).
struct TVerdictMessage {
  std::uint64_t Id = 0;
  bool CanAdd = true;
  std::exception_ptr Failure;
};
// The user's answer for the client Id that waits for it.
struct TAnswerMessage {
  std::uint64_t Id = 0;
  TOriginAnswer Answer = TOriginAnswer::NoAnswer;
};

using TLoopMessage =
    std::variant<TBroadcastMessage, TSendMessage, TStopMessage, TVerdictMessage, TAnswerMessage>;

}  // namespace mervane
