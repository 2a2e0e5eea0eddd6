/*
 * Tracks what one connection has sent, still has to send and last heard. Received feeds the
 * decoder that Next drains, while outgoing items enter through Push or WroteAtOnce and leave
 * through Pending and Took. A line also starts a ping, whose matching Pong shows how far the
 * client has read. Due and NextDeadline test the same clocks, so a condition changed in one must
 * change in the other.
 */
#include "websocket/session.h"

#include <algorithm>

namespace mervane {

// Both clocks start at now, so a new connection gets a full PingInterval before its first ping.
TWebSocketSession::TWebSocketSession(const TLimits& limits, bool requireMasked, bool rsv1Allowed,
                                     TTime now)
    : FLimits(limits), FLastHeard(now), FLastProgress(now) {
  FDecoder.RequireMasked = requireMasked;
  FDecoder.Rsv1Allowed = rsv1Allowed;
}

void TWebSocketSession::Received(std::string_view bytes, TTime now) {
  if (bytes.empty()) return;
  FLastHeard = now;
  // Bytes of every kind answer the silence ping, not only a pong.
  FPingSent = false;
  FDecoder.Feed(bytes);
}

TFrameDecoder::TStatus TWebSocketSession::Next(TFrame& frame) {
  return FDecoder.Next(frame);
}

namespace {

// A frame that carries a line to the client (not the handshake's answer, not
// a control frame).
bool IsLine(const TEncodedFrame& item) {
  if (item.Raw) return false;
  const int code = item.Code();
  return code == OpText || code == OpBinary || code == OpContinuation;
}

}  // namespace

TWebSocketSession::TPush TWebSocketSession::WroteAtOnce(const TEncodedFrame& item, TTime now) {
  if (!item.Raw && item.Code() == OpClose) FCloseQueued = true;
  // The item's own bytes are not added: they count through FHeld, which is why Held must come
  // first.
  if (FQueuedBytes + FHeld > FLimits.MaxQueuedBytes) {
    EndSending();
    return TPush::Overflow;
  }
  if (IsLine(item)) LineWent(now);
  return TPush::Queued;
}

TWebSocketSession::TPush TWebSocketSession::Push(TItem item, std::size_t alreadySent, TTime now) {
  if (!Accepts()) return TPush::Refused;
  const std::size_t sent = std::min(alreadySent, item->Bytes.size());
  const std::size_t left = item->Bytes.size() - sent;
  // With a limit of 1048576 and 1048000 bytes counted, a 1000-byte item with 424 sent leaves 576
  // and just fits; one byte more overflows.
  if (FQueuedBytes + FHeld + left > FLimits.MaxQueuedBytes) {
    EndSending();
    return TPush::Overflow;
  }
  if (!item->Raw && item->Code() == OpClose) FCloseQueued = true;
  // The stall clock runs from the moment something waits.
  if (FQueue.empty()) FLastProgress = now;
  FQueuedBytes += left;
  // Asked before the move below empties item.
  const bool line = IsLine(*item);
  FQueue.push_back({std::move(item), sent});
  // Only after the line is queued, so that its ping stands behind it.
  if (line) LineWent(now);
  return TPush::Queued;
}

// Of three lines in a row, the first sends ping 1, the others only set the flag, and the pong to
// ping 1 sends ping 2 for both.
void TWebSocketSession::LineWent(TTime now) {
  if (FLinePingOut)
    FLinesAfterPing = true;
  else
    QueueLinePing(now);
}

void TWebSocketSession::QueueLinePing(TTime now) {
  // Pong can lead here after a close frame was queued, and no ping may follow that.
  if (!Accepts()) return;
  FLinePingPayload = "mervane/" + std::to_string(++FLinePings);
  auto ping = std::make_shared<TEncodedFrame>(
      EncodeFrame(TFrame{.Code = OpPing, .Data = FLinePingPayload}));
  // The session's own: the program sees no written event for it.
  ping->Raw = true;
  if (FQueue.empty()) FLastProgress = now;
  FQueuedBytes += ping->Bytes.size();
  FQueue.push_back({std::move(ping), 0});
  FLinePingOut = true;
  FLinePingAt = now;
  FLinesAfterPing = false;
}

void TWebSocketSession::Pong(std::string_view payload, TTime now) {
  if (!FLinePingOut || payload != FLinePingPayload) return;
  FLinePingOut = false;
  if (FLinesAfterPing) QueueLinePing(now);
}

std::string_view TWebSocketSession::Pending() const {
  if (FQueue.empty()) return {};
  const TQueued& front = FQueue.front();
  return std::string_view(front.Item->Bytes).substr(front.Sent);
}

// With items of 100 and 50 bytes queued, n = 120 moves the first to done and leaves the second at
// Sent = 20, FQueuedBytes at 30.
void TWebSocketSession::Took(std::size_t n, TTime now, std::vector<TItem>& done) {
  if (n > 0) FLastProgress = now;
  while (!FQueue.empty()) {
    TQueued& front = FQueue.front();
    const std::size_t step = std::min(n, front.Item->Bytes.size() - front.Sent);
    front.Sent += step;
    FQueuedBytes -= step;
    n -= step;
    if (front.Sent < front.Item->Bytes.size()) break;
    done.push_back(std::move(front.Item));
    FQueue.pop_front();
  }
}

void TWebSocketSession::EndSending() {
  FSendEnded = true;
  FQueue.clear();
  FQueuedBytes = 0;
  // Nothing is sent any more, so nothing is waited for.
  FLinePingOut = false;
}

TWebSocketSession::TDue TWebSocketSession::Due(TTime now) {
  if (!FQueue.empty() && now - FLastProgress >= FLimits.SendStall) return TDue::SendStalled;
  if (FLinePingOut && now - FLinePingAt >= FLimits.SendStall) return TDue::Unread;
  if (FDecoder.Buffered() > 0 && !FDecoder.Failed() && now - FLastHeard >= FLimits.FrameStall)
    return TDue::FrameStalled;
  if (FPingSent) {
    if (now - FPingSentAt >= FLimits.PingTimeout) return TDue::PeerSilent;
  } else if (now - FLastHeard >= FLimits.PingInterval) {
    // Noted here so that Ping is reported once per silence; the other results change nothing and
    // repeat while their condition lasts.
    FPingSent = true;
    FPingSentAt = now;
    return TDue::Ping;
  }
  return TDue::Nothing;
}

TWebSocketSession::TTime TWebSocketSession::NextDeadline() const {
  // Heard last at 0 s with a line's ping out since 5 s, the defaults give min(30, 15) = 15 s.
  TTime at = FPingSent ? FPingSentAt + FLimits.PingTimeout : FLastHeard + FLimits.PingInterval;
  if (!FQueue.empty()) at = std::min(at, FLastProgress + FLimits.SendStall);
  if (FLinePingOut) at = std::min(at, FLinePingAt + FLimits.SendStall);
  if (FDecoder.Buffered() > 0 && !FDecoder.Failed())
    at = std::min(at, FLastHeard + FLimits.FrameStall);
  return at;
}

// 1005 marks a close frame that came without a code and may not itself be sent, hence the empty
// payload.
TFrame TWebSocketSession::CloseAnswer(int peerCode) {
  return TFrame{.Code = OpClose,
                .Data = peerCode == 1005 ? std::string() : ClosePayload(peerCode, "")};
}

}  // namespace mervane
