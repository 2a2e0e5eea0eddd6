#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/custom_connection.h"
#include "threads/event.h"
#include "websocket/frame_codec.h"
#include "websocket/frame_decoder.h"
#include "websocket/header_table.h"
#include "websocket/loop_link.h"
#include "websocket/session.h"

namespace mervane {

// A WebSocket connection after the opening handshake: moves bytes between its
// socket and its session (websocket/session.h, which holds the rules: queue
// bounds, timers, frame rules), and turns the frames the session hands out
// into hook calls and events. Texts are byte strings passed through
// unchanged.
//
// It has no thread of its own: its server's one loop thread reads its
// handshake, admits it and serves it from then on together with every other
// connection, and only that thread touches it or its socket, so it holds no
// lock. Its events reach the main thread posted, in the order they happened;
// the loop never waits for them.
//
// Sending never waits for the client. On the loop a frame goes out with a
// non-blocking send when nothing waits before it; from any other thread it
// is handed to the loop's inbox, in order with the broadcasts. What the
// socket does not take waits in the session's queue, which the loop writes
// as the socket drains. Each line
// is followed by the session's ping (one out at a time): a client that reads
// answers it, one that has not within SendStallTimeoutMs is dropped, however
// much the system's buffers took for it first.
class TWebSocketCustomConnection : public TCustomConnection {
 public:
  // A client that has not read a line this long after it went (the ping
  // that follows it unanswered), or takes nothing of its queue for this
  // long, is dropped.
  static constexpr int DefaultSendStallTimeoutMs = 10000;
  // A connection silent for this long is pinged; when nothing at all has come
  // back this long after the ping it is dropped.
  static constexpr int DefaultPingIntervalMs = 30000;
  static constexpr int DefaultPingTimeoutMs = 30000;
  // A frame begun and left unfinished for this long without a byte is closed
  // with 1002.
  static constexpr int DefaultFrameStallTimeoutMs = 10000;
  // How many frames of one connection are handed on per turn of the loop.
  static constexpr int FramesPerTurn = 64;
  // Past this many bytes not taken by the client (queued here, or held by
  // the system: socket_system::HeldForPeer) the client is dropped.
  static constexpr std::size_t MaxQueuedBytes = 1 << 20;

  using TFrameEvent =
      TOneThreadEvent<void(TWebSocketCustomConnection& sender, const TFrame& frame)>;

  explicit TWebSocketCustomConnection(std::unique_ptr<TTcpSocket> socket);
  ~TWebSocketCustomConnection() override;

  // Events: assign on the main thread before the connection opens (in the
  // server's OnAfterAddConnection, or in OnOpen at the latest); always
  // delivered on the main thread, and none once the connection was stopped
  // from outside.
  TFrameEvent OnFrameRead;
  TFrameEvent OnFrameWritten;
  TOneThreadEvent<void(TWebSocketCustomConnection& sender, int closeCode,
                       const std::string& closeReason, bool byPeer)>
      OnClose;
  TOneThreadEvent<void(TWebSocketCustomConnection& sender)> OnOpen;

  // Handshake data, written before the connection joins its server.
  std::string Cookie;
  int Version = 0;
  std::string Protocol = "-";
  std::string ResourceName;
  std::string Origin;
  std::string Extension = "-";
  std::string Port;
  std::string Host;
  THeaderTable Headers;

  std::atomic<bool> ClosedLocally{false};
  std::atomic<bool> ClosedByPeer{false};
  std::atomic<bool> HandshakeDone{false};
  bool RequireMaskedInput = false;

  // The last close reported to the main thread (read them there).
  int CloseCode() const { return FToldClose.Code; }
  std::string CloseReason() const { return FToldClose.Reason; }
  bool CloseByPeer() const { return FToldClose.ByPeer; }

  // The frame last read (the loop only; a handler gets its own copy).
  TFrame InFrame;

  // The loop that serves the connection; set by the server before the
  // connection joins it.
  std::shared_ptr<TLoopLink> Link;

  // Set before the connection joins (the server copies its own).
  int SendStallTimeoutMs = DefaultSendStallTimeoutMs;
  int PingIntervalMs = DefaultPingIntervalMs;
  int PingTimeoutMs = DefaultPingTimeoutMs;
  int FrameStallTimeoutMs = DefaultFrameStallTimeoutMs;

  // The frame last written (decoded on demand: a broadcast only keeps a
  // reference to the frame it shares). The loop only; a handler of
  // OnFrameWritten gets its own copy.
  TFrame OutFrame() const;

  // Sets the session up from the handshake fields and the limits above and
  // queues the handshake's answer (when given) ahead of every frame, then
  // takes what the client sent after its request; from then on the
  // connection can exchange. The loop calls it as the connection joins.
  void StartSession(const std::string& handshakeAnswer = {}, std::string_view early = {});

  bool HasLiveSocket() const;
  bool CanExchange() const;

  // Sends one unmasked frame without waiting. On the loop: 0 when it was
  // written or queued, or when the connection may not send (nothing
  // written); else the socket's error code, or 10055 when the queue would
  // pass MaxQueuedBytes. From any other thread: handed to the loop, which
  // does the same in turn; 0. A failed send ends the connection.
  // OnFrameWritten follows once the whole frame has left.
  virtual int SendFrame(const TFrame& frame);
  // The same for a frame already encoded and shared with other connections.
  int SendEncoded(const std::shared_ptr<const TEncodedFrame>& frame);
  // Bytes waiting in the outgoing queue, as the loop last left them; any
  // thread.
  std::size_t QueuedBytes() const { return FQueuedBytes.load(); }
  virtual void SendText(const std::string& text, bool final = true, bool rsv1 = false,
                        bool rsv2 = false, bool rsv3 = false);
  void SendPong(const std::string& data);
  // Starts the close handshake from this side with a status code and reason.
  virtual void Close(int code, const std::string& reason) = 0;
  // The server is going away (the agent ends): a close frame with 1001 goes
  // out ahead of the socket's close, so a page tells an exit from a crash.
  // No close event. The loop only.
  void GoAway();
  // GoAway's close frame still waits for the socket to take it.
  bool GoingAway() const;

  // Ends the connection: the loop closes it on its next turn. Raises the
  // close event (unless SilentStop) and then no event any more. Any thread;
  // called on the main thread, no event of this connection follows.
  void StopThread() override;

 protected:
  // Stopped from outside, the connection raises no close event.
  bool SilentStop = false;

  void NotifyClose(int code, const std::string& reason, bool byPeer);

  // From now on every send is refused.
  void CloseSending();

 private:
  friend class TWebSocketServer;
  using TClock = std::chrono::steady_clock;
  enum class TContinuation { None, Text, Binary };
  using TItem = std::shared_ptr<const TEncodedFrame>;

  // What the loop waits for on behalf of this connection.
  struct TInterest {
    bool Read = false;
    bool Write = false;
    bool Now = false;  // has work without waiting (bytes or frames left over)
    TClock::time_point Deadline = TClock::time_point::max();
  };
  // Open, then letting its close frame leave, then over (waiting for the stop
  // when it is not stopped yet).
  enum class TPhase { Exchanging, FlushingClose, Over };
  // The loop's calls, on its thread: what to wait for now, and one turn with
  // what the wait found; Serve answers false once the connection is over.
  TInterest Interest(TClock::time_point now);
  bool Serve(unsigned found);
  void UpdatePhase(TClock::time_point now);
  // Off the loop: what is asked of the connection goes to the loop instead.
  bool OffLoop() const { return Link && !Link->OnLoop(); }
  // The loop's answer to a stop asked for elsewhere.
  void StopOnLoop();
  // What the kernel holds for the peer after a send of sent bytes (full: it
  // took less than it was given).
  std::size_t HeldNow(std::size_t sent, bool full);
  // Tells QueuedBytes what the queue holds now.
  void MirrorQueue();
  // Runs fire on the main thread with this connection, in order with its
  // other events, unless its events are off by then. A handler that raises
  // ends this connection only.
  void Raise(std::function<void(TWebSocketCustomConnection& self)> fire);
  // Raises OnOpen; from then on the events assigned are the ones there are.
  void RaiseOpen();
  // In order with the events: no event after this one.
  void EventsOff();
  void RaiseFrameWritten(const TItem& frame);
  void RaiseFrameRead();

  // Sends at once what the socket takes when nothing waits, and queues the
  // rest. No gate.
  int Enqueue(const TItem& frame);
  // Writes queued bytes as far as the socket takes them (the loop).
  void FlushQueue();
  bool HasQueued() const;
  // Drops whatever waits and ends the connection.
  void FailSending();
  void RecordWritten(const TItem& frame);
  // Reads one chunk of what the socket has (when readable) and hands whole
  // frames on, at most maxFrames of them; the rest
  // waits for the next turn.
  void ReadAvailable(bool readable, int maxFrames);
  // Acts on what the session's clock made due.
  void ActOnDue();
  void Dispatch(TFrame& frame, bool synthetic);
  // The peer went away without a close frame: reported as a close with 1006.
  void PeerGone();

  struct TCloseInfo {
    int Code = 0;
    std::string Reason;
    bool ByPeer = false;
  };
  // The last close: as the loop knows it, and as the main thread was told.
  TCloseInfo FClose;
  TCloseInfo FToldClose;
  TItem FLastWritten;
  // None until StartSession.
  std::unique_ptr<TWebSocketSession> FSession;
  std::atomic<std::size_t> FQueuedBytes{0};
  // The loop's own state.
  TContinuation FContinuation = TContinuation::None;
  TPhase FPhase = TPhase::Exchanging;
  TClock::time_point FCloseFlushUntil;
  bool FFramesLeft = false;  // the session holds frames not handed on yet
  // Bytes have gone to the socket before: until then the kernel holds at
  // most what the first send gave it, and need not be asked.
  bool FSentBefore = false;
  bool FEventsOff = false;  // the main thread only
  // Whether OnFrameWritten and OnFrameRead were assigned once the connection
  // opened (read on the main thread then): a broadcast to clients nobody
  // listens to, or an idle client's ping, raises nothing.
  std::atomic<bool> FWantsWritten{true};
  std::atomic<bool> FWantsRead{true};
};

// The server side: requires masked input, closes with a close frame, and is
// silent (no OnClose) when stopped from outside.
class TWebSocketServerConnection : public TWebSocketCustomConnection {
 public:
  explicit TWebSocketServerConnection(std::unique_ptr<TTcpSocket> socket);
  void Close(int code, const std::string& reason) override;
};

}  // namespace mervane
