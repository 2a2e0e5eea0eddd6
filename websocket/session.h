#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "websocket/frame_codec.h"
#include "websocket/frame_decoder.h"

namespace mervane {

// The rules of one WebSocket connection with no socket, thread or clock of its
// own: bytes read and the current time go in; frames to hand to the events,
// bytes to write and what is due (a ping, a drop, a close) come out. The
// connection moves bytes between its socket and the session and sleeps until
// NextDeadline; tests and the fuzz target drive it with a clock of their own.
//
// Not thread-safe: one thread (the server's loop) makes every call.
class TWebSocketSession {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  using TMs = std::chrono::milliseconds;
  using TItem = std::shared_ptr<const TEncodedFrame>;

  struct TLimits {
    // A connection silent for this long is pinged; when nothing at all has
    // come back this long after the ping, the client is taken for gone (it
    // sleeps or lost its network). Browsers answer pings by themselves.
    TMs PingInterval{30000};
    TMs PingTimeout{30000};
    // A client that reads nothing for this long is dropped: a line it has
    // not read this long after it went (its ping unanswered), or a queue the
    // socket takes nothing of.
    TMs SendStall{10000};
    // A frame begun and not finished after this much silence is a protocol
    // error: a half frame may not hold the connection open for ever.
    TMs FrameStall{10000};
    // Past this many bytes not yet taken by the client, the session's queue
    // and what the system still holds for it (Held) together, the client is
    // dropped: it does not read, and the agent will not hold its lines for it
    // without end.
    std::size_t MaxQueuedBytes = 1 << 20;
  };

  // What the clock has made due; Due reports one at a time, most urgent first.
  enum class TDue {
    Nothing,
    Ping,          // send a ping (the session now waits for any answer)
    PeerSilent,    // no answer to the ping: the connection is dead (1006)
    SendStalled,   // the queue made no progress: drop the client
    Unread,        // a line's ping got no answer in time: the client reads nothing; drop it
    FrameStalled,  // a frame stopped halfway: close with 1002
  };
  enum class TPush { Queued, Refused, Overflow };

  TWebSocketSession(const TLimits& limits, bool requireMasked, bool rsv1Allowed, TTime now);

  // Incoming. Received takes what the socket gave; Next hands out whole
  // frames in order, then NeedMore, or Failed for good with the close code
  // and reason to answer (ErrorCode, ErrorReason).
  void Received(std::string_view bytes, TTime now);
  TFrameDecoder::TStatus Next(TFrame& frame);
  int ErrorCode() const { return FDecoder.ErrorCode(); }
  const std::string& ErrorReason() const { return FDecoder.ErrorReason(); }

  // Outgoing. Push queues item behind what waits, its first alreadySent bytes
  // gone already (the caller wrote them while the queue was empty; fewer than
  // all of them). Refused:
  // sending is over or a close frame went before; nothing may follow it.
  // Overflow: the queue and Held would pass MaxQueuedBytes; sending is over
  // then.
  //
  // A line (a text, binary or continuation frame) is followed by a ping of
  // the session's own (a payload no other ping has), which the session
  // queues itself unless one is out already: a client answers it once it has
  // read that far, and the line's ping unanswered SendStall after it went is
  // Unread. Lines that go while a ping is out get the next one, sent when
  // the answer comes (Pong).
  TPush Push(TItem item, std::size_t alreadySent, TTime now);
  // Whether anything may still be sent (sending not over, no close frame
  // gone before).
  bool Accepts() const { return !FSendEnded && !FCloseQueued; }
  // Records an item that went to the socket whole while nothing waited (the
  // caller tells Held first); Overflow when Held passes MaxQueuedBytes.
  // A line's ping may be queued behind it: the caller writes it.
  TPush WroteAtOnce(const TEncodedFrame& item, TTime now);
  // What the system still holds for the client after the last write
  // (socket_system::HeldForPeer): counted against MaxQueuedBytes.
  void Held(std::size_t bytes) { FHeld = bytes; }
  // A pong came with payload: the answer to the line's ping ends its wait
  // (and sends the next ping when lines went meanwhile); any other is no
  // answer to it.
  void Pong(std::string_view payload, TTime now);
  // A line's ping is out, not answered yet.
  bool LinePingOut() const { return FLinePingOut; }
  // The bytes to write next (empty when nothing waits).
  std::string_view Pending() const;
  // The socket took n bytes of Pending; items that left whole go to done.
  void Took(std::size_t n, TTime now, std::vector<TItem>& done);
  std::size_t QueuedBytes() const { return FQueuedBytes; }
  bool HasQueued() const { return !FQueue.empty(); }
  // A close frame went out or waits.
  bool CloseQueued() const { return FCloseQueued; }
  // Nothing more is sent: what waits is dropped.
  void EndSending();
  bool SendingEnded() const { return FSendEnded; }

  // Time. Due reports (and takes note of) what has come due by now;
  // NextDeadline is when Due has something to say next.
  TDue Due(TTime now);
  TTime NextDeadline() const;

  // The answer to the peer's close frame: its code echoed, nothing when it
  // gave none.
  static TFrame CloseAnswer(int peerCode);

 private:
  struct TQueued {
    TItem Item;
    std::size_t Sent = 0;
  };
  // A line went (queued or written) at now: its ping follows.
  void LineWent(TTime now);
  void QueueLinePing(TTime now);

  const TLimits FLimits;
  TFrameDecoder FDecoder;
  TTime FLastHeard;
  bool FPingSent = false;
  TTime FPingSentAt;
  std::deque<TQueued> FQueue;
  std::size_t FQueuedBytes = 0;
  TTime FLastProgress;
  bool FCloseQueued = false;
  bool FSendEnded = false;
  std::size_t FHeld = 0;
  // The line's ping: out since FLinePingAt with payload FLinePingPayload;
  // lines went after it (they wait for the next one).
  bool FLinePingOut = false;
  TTime FLinePingAt;
  std::string FLinePingPayload;
  std::uint64_t FLinePings = 0;
  bool FLinesAfterPing = false;
};

}  // namespace mervane
