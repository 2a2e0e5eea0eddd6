#include "websocket/session.h"

#include <algorithm>

namespace mervane {

TWebSocketSession::TWebSocketSession(const TLimits& limits, bool requireMasked, bool rsv1Allowed,
                                     TTime now)
    : FLimits(limits), FLastHeard(now), FLastProgress(now) {
  FDecoder.RequireMasked = requireMasked;
  FDecoder.Rsv1Allowed = rsv1Allowed;
}

void TWebSocketSession::Received(std::string_view bytes, TTime now) {
  if (bytes.empty()) return;
  FLastHeard = now;
  FPingSent = false;
  FDecoder.Feed(bytes);
}

TFrameDecoder::TStatus TWebSocketSession::Next(TFrame& frame) {
  return FDecoder.Next(frame);
}

void TWebSocketSession::WroteAtOnce(const TEncodedFrame& item) {
  if (!item.Raw && item.Code() == OpClose) FCloseQueued = true;
}

TWebSocketSession::TPush TWebSocketSession::Push(TItem item, std::size_t alreadySent, TTime now) {
  if (!Accepts()) return TPush::Refused;
  const std::size_t sent = std::min(alreadySent, item->Bytes.size());
  const std::size_t left = item->Bytes.size() - sent;
  if (FQueuedBytes + left > FLimits.MaxQueuedBytes) {
    EndSending();
    return TPush::Overflow;
  }
  if (!item->Raw && item->Code() == OpClose) FCloseQueued = true;
  // The stall clock runs from the moment something waits.
  if (FQueue.empty()) FLastProgress = now;
  FQueuedBytes += left;
  FQueue.push_back({std::move(item), sent});
  return TPush::Queued;
}

std::string_view TWebSocketSession::Pending() const {
  if (FQueue.empty()) return {};
  const TQueued& front = FQueue.front();
  return std::string_view(front.Item->Bytes).substr(front.Sent);
}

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
}

TWebSocketSession::TDue TWebSocketSession::Due(TTime now) {
  if (!FQueue.empty() && now - FLastProgress >= FLimits.SendStall) return TDue::SendStalled;
  if (FDecoder.Buffered() > 0 && !FDecoder.Failed() && now - FLastHeard >= FLimits.FrameStall)
    return TDue::FrameStalled;
  if (FPingSent) {
    if (now - FPingSentAt >= FLimits.PingTimeout) return TDue::PeerSilent;
  } else if (now - FLastHeard >= FLimits.PingInterval) {
    FPingSent = true;
    FPingSentAt = now;
    return TDue::Ping;
  }
  return TDue::Nothing;
}

TWebSocketSession::TTime TWebSocketSession::NextDeadline() const {
  TTime at = FPingSent ? FPingSentAt + FLimits.PingTimeout : FLastHeard + FLimits.PingInterval;
  if (!FQueue.empty()) at = std::min(at, FLastProgress + FLimits.SendStall);
  if (FDecoder.Buffered() > 0 && !FDecoder.Failed())
    at = std::min(at, FLastHeard + FLimits.FrameStall);
  return at;
}

TFrame TWebSocketSession::CloseAnswer(int peerCode) {
  return TFrame{.Code = OpClose,
                .Data = peerCode == 1005 ? std::string() : ClosePayload(peerCode, "")};
}

}  // namespace mervane
