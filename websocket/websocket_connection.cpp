#include "websocket/websocket_connection.h"

#include <algorithm>
#include <climits>

#include "threads/os_thread.h"

namespace mervane {

namespace sys = socket_system;

namespace {
// Bytes taken from the socket per receive. The buffer lives on the thread's
// stack: only the pages a receive really fills become resident.
constexpr std::size_t ReceiveChunk = 64 * 1024;
// How long the close frame may take to leave before the TCP connection
// closes anyway.
constexpr int CloseFlushMs = 1000;
// The wait a connection needs before its next timer, in whole milliseconds.
int MsUntil(std::chrono::steady_clock::time_point at) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, INT_MAX));
}
}  // namespace

TWebSocketCustomConnection::TWebSocketCustomConnection(std::unique_ptr<TConnectionSocket> socket)
    : TCustomConnection(std::move(socket)) {}

TWebSocketCustomConnection::~TWebSocketCustomConnection() = default;

int TWebSocketCustomConnection::CloseCode() const {
  std::lock_guard<std::mutex> guard(FCloseInfoLock);
  return FCloseCode;
}

std::string TWebSocketCustomConnection::CloseReason() const {
  std::lock_guard<std::mutex> guard(FCloseInfoLock);
  return FCloseReason;
}

bool TWebSocketCustomConnection::CloseByPeer() const {
  std::lock_guard<std::mutex> guard(FCloseInfoLock);
  return FCloseByPeer;
}

bool TWebSocketCustomConnection::HasLiveSocket() const {
  return !Closed() && Socket->Socket() != sys::InvalidSocket;
}

bool TWebSocketCustomConnection::CanExchange() const {
  return HasLiveSocket() && !ClosedLocally.load() && !ClosedByPeer.load() && HandshakeDone.load();
}

void TWebSocketCustomConnection::RecordWritten(const TEncodedFrame& frame) {
  OutFrame = frame.Frame();
}

void TWebSocketCustomConnection::FailSending() {
  FSendClosed = true;
  FQueue.clear();
  FQueuedBytes = 0;
  // The connection's thread sees the reset and reports the close.
  Socket->Abort();
  Socket->Wake();
}

int TWebSocketCustomConnection::Enqueue(const std::shared_ptr<const TEncodedFrame>& frame,
                                        bool& written) {
  written = false;
  std::lock_guard<std::recursive_mutex> guard(SendLock);
  // Nothing may follow a close frame on the wire.
  if (FSendClosed || FCloseFrameQueued.load()) return 0;
  if (frame->Code() == OpClose) FCloseFrameQueued.store(true);
  const std::string& bytes = frame->Bytes;
  std::size_t sent = 0;
  if (FQueue.empty()) {
    int rc = Socket->TrySend(bytes.data(), bytes.size(), sent);
    if (rc != 0) {
      FailSending();
      return rc;
    }
    if (sent == bytes.size()) {
      RecordWritten(*frame);
      written = true;
      return 0;
    }
  }
  if (FQueuedBytes + (bytes.size() - sent) > MaxQueuedBytes) {
    FailSending();
    return sys::ErrNoBuffers;
  }
  bool wasEmpty = FQueue.empty();
  if (wasEmpty) FLastProgress.store(TClock::now().time_since_epoch().count());
  FQueue.push_back({frame, sent});
  FQueuedBytes += bytes.size() - sent;
  // The thread now has to watch for room on the socket.
  if (wasEmpty) Socket->Wake();
  return 0;
}

std::size_t TWebSocketCustomConnection::QueuedBytes() {
  return FQueuedBytes.load();
}

bool TWebSocketCustomConnection::HasQueued() {
  return FQueuedBytes.load() > 0;
}

void TWebSocketCustomConnection::FlushQueue() {
  std::vector<std::shared_ptr<const TEncodedFrame>> written;
  {
    std::lock_guard<std::recursive_mutex> guard(SendLock);
    while (!FQueue.empty()) {
      TQueued& front = FQueue.front();
      const std::string& bytes = front.Frame->Bytes;
      std::size_t sent = 0;
      if (Socket->TrySend(bytes.data() + front.Sent, bytes.size() - front.Sent, sent) != 0) {
        FailSending();
        break;
      }
      if (sent > 0) FLastProgress.store(TClock::now().time_since_epoch().count());
      front.Sent += sent;
      FQueuedBytes -= sent;
      if (front.Sent < bytes.size()) break;
      RecordWritten(*front.Frame);
      written.push_back(std::move(front.Frame));
      FQueue.pop_front();
    }
  }
  for (const auto& frame : written) RaiseFrameWritten(*frame);
}

void TWebSocketCustomConnection::RaiseFrameWritten(const TEncodedFrame& frame) {
  // Raised with no lock held: a main thread that waits for SendLock in a
  // broadcast must never be what this event waits for.
  if (!OnFrameWritten) return;
  TFrame decoded = frame.Frame();
  SafeSynchronize([&] { OnFrameWritten(*this, decoded); });
}

int TWebSocketCustomConnection::SendEncoded(const std::shared_ptr<const TEncodedFrame>& frame,
                                            bool& written) {
  written = false;
  if (!(CanExchange() || (frame->Code() == OpClose && !ClosedByPeer.load()))) return 0;
  return Enqueue(frame, written);
}

int TWebSocketCustomConnection::SendFrame(const TFrame& frame) {
  auto encoded = std::make_shared<const TEncodedFrame>(EncodeFrame(frame));
  bool written = false;
  int result = SendEncoded(encoded, written);
  if (written) RaiseFrameWritten(*encoded);
  return result;
}

void TWebSocketCustomConnection::SendText(const std::string& text, bool final, bool rsv1, bool rsv2,
                                          bool rsv3) {
  SendFrame(TFrame{
      .Final = final, .Rsv1 = rsv1, .Rsv2 = rsv2, .Rsv3 = rsv3, .Code = OpText, .Data = text});
}

void TWebSocketCustomConnection::SendPong(const std::string& data) {
  if (CanExchange()) SendFrame(TFrame{.Code = OpPong, .Data = data});
}

void TWebSocketCustomConnection::CloseSending() {
  std::lock_guard<std::recursive_mutex> guard(SendLock);
  FSendClosed = true;
  FQueue.clear();
  FQueuedBytes = 0;
}

void TWebSocketCustomConnection::NotifyClose(int code, const std::string& reason, bool byPeer) {
  {
    std::lock_guard<std::mutex> guard(FCloseInfoLock);
    FCloseCode = code;
    FCloseReason = reason;
    FCloseByPeer = byPeer;
  }
  if (OnClose) SafeSynchronize([&] { OnClose(*this, code, reason, byPeer); });
}

void TWebSocketCustomConnection::StopThread() {
  if (Terminated()) return;
  if (CanExchange() && OnClose) {
    int code = CloseCode();
    std::string reason = CloseReason();
    bool byPeer = CloseByPeer();
    SafeSynchronize([&] { OnClose(*this, code, reason, byPeer); });
  }
  Socket->OnSyncStatus = nullptr;
  Socket->OnStatus = nullptr;
  OnFrameRead = nullptr;
  OnFrameWritten = nullptr;
  OnClose = nullptr;
  OnOpen = nullptr;
  TCustomConnection::StopThread();
}

void TWebSocketCustomConnection::RaiseFrameRead() {
  if (OnFrameRead) SafeSynchronize([&] { OnFrameRead(*this, InFrame); });
}

void TWebSocketCustomConnection::RunConnection() {
  if (OnOpen) SafeSynchronize([&] { OnOpen(*this); });
  TFrameDecoder decoder;
  decoder.RequireMasked = RequireMaskedInput;
  // Compressed frames are let through once permessage-deflate was agreed;
  // the agent reads nothing clients send, so it need not inflate them.
  decoder.Rsv1Allowed = Extension.find("permessage-deflate") != std::string::npos;
  TContinuation continuation = TContinuation::None;
  FLastHeard = TClock::now();
  FPingSent = false;

  const auto stallTime = std::chrono::milliseconds(SendStallTimeoutMs);
  auto lastProgress = [&] { return TClock::time_point(TClock::duration(FLastProgress.load())); };
  while (CanExchange()) {
    bool queued = HasQueued();
    TClock::time_point stallAt = lastProgress() + stallTime;
    TClock::time_point timerAt = FPingSent ? FPingSentAt + std::chrono::milliseconds(PingTimeoutMs)
                                           : FLastHeard + std::chrono::milliseconds(PingIntervalMs);
    if (queued) timerAt = std::min(timerAt, stallAt);
    unsigned found = 0;
    int rc = Socket->WaitFor(true, queued, MsUntil(timerAt), found);
    if (!CanExchange()) break;
    if (rc != 0) {
      PeerGone(continuation);
      break;
    }
    if (found & sys::WaitWritable) FlushQueue();
    if (found & sys::WaitReadable) ReadAvailable(decoder, continuation);
    if (!CanExchange()) break;

    TClock::time_point now = TClock::now();
    if (HasQueued() && now - lastProgress() >= stallTime) {
      std::lock_guard<std::recursive_mutex> guard(SendLock);
      // The client takes nothing: drop it, nobody waits for it.
      if (!FQueue.empty() && now - lastProgress() >= stallTime) FailSending();
    }
    if (!FPingSent && now - FLastHeard >= std::chrono::milliseconds(PingIntervalMs)) {
      FPingSent = true;
      FPingSentAt = now;
      SendFrame(TFrame{.Code = OpPing, .Data = {}});
    } else if (FPingSent && now - FPingSentAt >= std::chrono::milliseconds(PingTimeoutMs)) {
      Socket->Abort();  // nothing came back: the client is gone
      PeerGone(continuation);
    }
  }
  FlushClosingFrame();
  while (!Terminated()) SleepMs(500);
  CloseSending();
}

void TWebSocketCustomConnection::ReadAvailable(TFrameDecoder& decoder,
                                               TContinuation& continuation) {
  char chunk[ReceiveChunk];
  std::size_t got = 0;
  int rc = Socket->ReceiveSome(chunk, sizeof chunk, got);
  if (rc == sys::ErrWouldBlock) return;
  if (rc != 0) {
    PeerGone(continuation);
    return;
  }
  FLastHeard = TClock::now();
  FPingSent = false;
  decoder.Feed(std::string_view(chunk, got));
  TFrame frame;
  while (CanExchange()) {
    TFrameDecoder::TStatus status = decoder.Next(frame);
    if (status == TFrameDecoder::TStatus::NeedMore) break;
    if (status == TFrameDecoder::TStatus::Failed) {
      if (!ClosedLocally.load()) Close(decoder.ErrorCode(), decoder.ErrorReason());
      StopThread();
      break;
    }
    Dispatch(frame, continuation, false);
  }
}

void TWebSocketCustomConnection::PeerGone(TContinuation& continuation) {
  if (Terminated()) return;
  TFrame frame{.Code = OpClose, .Data = ClosePayload(1006, "")};
  Dispatch(frame, continuation, true);
}

void TWebSocketCustomConnection::Dispatch(TFrame& frame, TContinuation& continuation,
                                          bool synthetic) {
  InFrame = std::move(frame);
  AfterFrameRead(InFrame);
  switch (InFrame.Code) {
    case OpContinuation:
      if (continuation == TContinuation::Text) {
        HandleTextContinuation(InFrame);
        RaiseFrameRead();
      } else if (continuation == TContinuation::Binary) {
        HandleBinaryContinuation(InFrame);
        RaiseFrameRead();
      } else {
        Close(1002, "Unknown continuaton");
      }
      if (InFrame.Final) continuation = TContinuation::None;
      break;
    case OpText:
      HandleTextFrame(InFrame);
      RaiseFrameRead();
      continuation = InFrame.Final ? TContinuation::None : TContinuation::Text;
      break;
    case OpBinary:
      HandleBinaryFrame(InFrame);
      RaiseFrameRead();
      continuation = InFrame.Final ? TContinuation::None : TContinuation::Binary;
      break;
    case OpClose: {
      int code = 0;
      std::string reason;
      ParseClosePayload(InFrame.Data, code, reason);
      ClosedByPeer.store(true);
      NotifyClose(code, reason, true);
      // The peer's close is answered with its code (none when it gave none),
      // then the TCP connection closes; a close of ours already sent is the
      // answer itself.
      if (!synthetic && !ClosedLocally.load()) {
        bool written = false;
        auto answer = std::make_shared<const TEncodedFrame>(EncodeFrame(TFrame{
            .Code = OpClose, .Data = code == 1005 ? std::string() : ClosePayload(code, "")}));
        if (Enqueue(answer, written) == 0 && written) RaiseFrameWritten(*answer);
      }
      StopThread();
      break;
    }
    case OpPing:
      HandlePing(InFrame.Data);
      RaiseFrameRead();
      break;
    case OpPong:
      HandlePong(InFrame.Data);
      RaiseFrameRead();
      break;
    default:
      Close(1003, "Unknown data type: " + std::to_string(InFrame.Code));
      break;
  }
}

void TWebSocketCustomConnection::FlushClosingFrame() {
  if (!FCloseFrameQueued.load()) return;
  const auto until = TClock::now() + std::chrono::milliseconds(CloseFlushMs);
  while (HasQueued() && TClock::now() < until) {
    unsigned found = 0;
    if (Socket->WaitFor(false, true, MsUntil(until), found) != 0) break;
    if (found & sys::WaitWritable) FlushQueue();
  }
}

TWebSocketServerConnection::TWebSocketServerConnection(std::unique_ptr<TConnectionSocket> socket)
    : TWebSocketCustomConnection(std::move(socket)) {
  RequireMaskedInput = true;
}

void TWebSocketServerConnection::Close(int code, const std::string& reason) {
  if (Socket->Socket() == sys::InvalidSocket || ClosedLocally.exchange(true)) return;
  if (!ClosedByPeer.load()) {
    SendFrame(TFrame{.Code = OpClose, .Data = ClosePayload(code, reason)});
    NotifyClose(code, reason, false);
  }
  StopThread();
}

void TWebSocketServerConnection::StopThread() {
  if (Terminated()) return;
  // Stopped from outside (the server shutting down): no close event.
  OnClose = nullptr;
  TWebSocketCustomConnection::StopThread();
}

}  // namespace mervane
