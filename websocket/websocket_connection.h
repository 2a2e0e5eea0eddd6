#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/custom_connection.h"
#include "threads/event.h"
#include "websocket/frame_codec.h"
#include "websocket/frame_decoder.h"
#include "websocket/header_table.h"
#include "websocket/session.h"

namespace mervane {

// A WebSocket connection after the opening handshake: the thread that moves
// bytes between its socket and its session (websocket/session.h, which holds
// the rules: queue bounds, timers, frame rules), and turns the frames the
// session hands out into hook calls and events. Texts are byte strings passed
// through unchanged.
//
// Sending never waits for the client: a frame goes out with a non-blocking
// send from the sending thread when nothing waits before it, and what the
// socket does not take waits in the session's queue, which the connection's
// own thread writes as the socket drains. The thread sleeps until its socket,
// its queue, a stop or the session's next deadline needs it.
class TWebSocketCustomConnection : public TCustomConnection {
 public:
  // A client that takes nothing of its queue for this long is dropped.
  static constexpr int DefaultSendStallTimeoutMs = 10000;
  // A connection silent for this long is pinged; when nothing at all has come
  // back this long after the ping it is dropped.
  static constexpr int DefaultPingIntervalMs = 30000;
  static constexpr int DefaultPingTimeoutMs = 30000;
  // A frame begun and left unfinished for this long without a byte is closed
  // with 1002.
  static constexpr int DefaultFrameStallTimeoutMs = 10000;
  // Past this many bytes waiting to be sent the client is dropped.
  static constexpr std::size_t MaxQueuedBytes = 1 << 20;

  using TFrameEvent = TEvent<void(TWebSocketCustomConnection& sender, const TFrame& frame)>;

  explicit TWebSocketCustomConnection(std::unique_ptr<TConnectionSocket> socket);
  ~TWebSocketCustomConnection() override;

  // Events: assign on the main thread before the thread starts (in the
  // server's OnAfterAddConnection); always delivered on the main thread.
  TFrameEvent OnFrameRead;
  TFrameEvent OnFrameWritten;
  TEvent<void(TWebSocketCustomConnection& sender, int closeCode, const std::string& closeReason,
              bool byPeer)>
      OnClose;
  TEvent<void(TWebSocketCustomConnection& sender)> OnOpen;

  // Handshake data, written by the listener before the thread starts.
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
  // The last broadcast made before this connection joined the registry: it
  // gets only later ones, as if every broadcast reached the clients of its
  // moment at once. Set under the registry lock as it joins.
  std::uint64_t JoinedAfterBroadcast = 0;
  bool RequireMaskedInput = false;

  // The last reported close.
  int CloseCode() const;
  std::string CloseReason() const;
  bool CloseByPeer() const;

  // The frame last read (connection thread only).
  TFrame InFrame;

  // Set before the thread starts (the server copies its own).
  int SendStallTimeoutMs = DefaultSendStallTimeoutMs;
  int PingIntervalMs = DefaultPingIntervalMs;
  int PingTimeoutMs = DefaultPingTimeoutMs;
  int FrameStallTimeoutMs = DefaultFrameStallTimeoutMs;

  // The frame last written (decoded on demand: a broadcast only keeps a
  // reference to the frame it shares).
  TFrame OutFrame();
  std::recursive_mutex SendLock;

  // Sets the session up from the handshake fields and the limits above and
  // queues the handshake's answer (when given) ahead of every frame; from
  // then on the connection can exchange. The server calls it before the
  // connection joins the registry; RunConnection when nobody did.
  void StartSession(const std::string& handshakeAnswer = {});

  // Writes what waits as far as the socket takes it now; any thread.
  void WriteQueued() { FlushQueue(); }

  bool HasLiveSocket() const;
  bool CanExchange() const;

  // Sends one unmasked frame from any thread without waiting: 0 when it was
  // written or queued, or when the connection may not send (nothing
  // written); else the socket's error code, or 10055 when the queue would
  // pass MaxQueuedBytes. A failed send ends the connection. OnFrameWritten
  // follows once the whole frame has left.
  virtual int SendFrame(const TFrame& frame);
  // The same for a frame already encoded and shared with other connections.
  // written tells whether it left at once; the caller then raises
  // OnFrameWritten (RaiseFrameWritten) when it holds no lock.
  int SendEncoded(const std::shared_ptr<const TEncodedFrame>& frame, bool& written);
  void RaiseFrameWritten(const TEncodedFrame& frame);
  // Bytes waiting in the outgoing queue.
  std::size_t QueuedBytes();
  virtual void SendText(const std::string& text, bool final = true, bool rsv1 = false,
                        bool rsv2 = false, bool rsv3 = false);
  void SendPong(const std::string& data);
  // Starts the close handshake from this side with a status code and reason.
  virtual void Close(int code, const std::string& reason) = 0;

  void StopThread() override;

 protected:
  void RunConnection() override;

  virtual void NotifyClose(int code, const std::string& reason, bool byPeer);
  // May change the frame just read; its new header steers the dispatch.
  virtual void AfterFrameRead(TFrame& /*Frame*/) {}
  virtual void HandlePing(const std::string& data) { SendPong(data); }
  virtual void HandlePong(const std::string& /*Data*/) {}
  virtual void HandleBinaryFrame(const TFrame& /*Frame*/) {}
  virtual void HandleBinaryContinuation(const TFrame& /*Frame*/) {}
  virtual void HandleTextFrame(const TFrame& /*Frame*/) {}
  virtual void HandleTextContinuation(const TFrame& /*Frame*/) {}

  // From now on every sender is refused; a sender already waiting for
  // SendLock gets it and finds the connection closed.
  void CloseSending();

 private:
  enum class TContinuation { None, Text, Binary };
  using TItem = std::shared_ptr<const TEncodedFrame>;

  void RaiseFrameRead();
  // Sends at once what the socket takes when nothing waits, and queues the
  // rest; no gate.
  int Enqueue(const TItem& frame, bool& written);
  // Writes queued bytes as far as the socket takes them (own thread).
  void FlushQueue();
  bool HasQueued();
  // Drops whatever waits and ends the connection; under SendLock.
  void FailSending();
  void RecordWritten(const TItem& frame);
  // Reads what the socket has and hands every whole frame on.
  void ReadAvailable(TContinuation& continuation);
  // Acts on what the session's clock made due.
  void ActOnDue(TContinuation& continuation);
  void Dispatch(TFrame& frame, TContinuation& continuation, bool synthetic);
  // The peer went away without a close frame: reported as a close with 1006.
  void PeerGone(TContinuation& continuation);
  // Lets the close frame in the queue leave before the TCP connection closes.
  void FlushClosingFrame();

  mutable std::mutex FCloseInfoLock;
  int FCloseCode = 0;
  std::string FCloseReason;
  bool FCloseByPeer = false;
  // The frame last written, under SendLock.
  TItem FLastWritten;
  // None until StartSession. Its incoming half (Received, Next) is touched by
  // the connection's thread only; everything else under SendLock, which the
  // clock's calls (Due, NextDeadline) take on that same thread.
  std::unique_ptr<TWebSocketSession> FSession;
};

// The server side: requires masked input, closes with a close frame, and is
// silent (no OnClose) when stopped from outside.
class TWebSocketServerConnection : public TWebSocketCustomConnection {
 public:
  explicit TWebSocketServerConnection(std::unique_ptr<TConnectionSocket> socket);
  void Close(int code, const std::string& reason) override;
  void StopThread() override;
};

}  // namespace mervane
