#include "websocket/websocket_connection.h"

#include <algorithm>
#include <climits>

#include "threads/os_thread.h"

namespace mervane {

namespace sys = socket_system;

namespace {
using TClock = std::chrono::steady_clock;
// Bytes taken from the socket per receive. The buffer lives on the thread's
// stack: only the pages a receive really fills become resident.
constexpr std::size_t ReceiveChunk = 64 * 1024;
// How long the close frame may take to leave before the TCP connection
// closes anyway.
constexpr int CloseFlushMs = 1000;
// The wait a connection needs before its next timer, in whole milliseconds.
int MsUntil(TClock::time_point at) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - TClock::now());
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

void TWebSocketCustomConnection::StartSession(const std::string& handshakeAnswer) {
  {
    std::lock_guard<std::recursive_mutex> guard(SendLock);
    if (FSession) return;
    TWebSocketSession::TLimits limits;
    limits.PingInterval = std::chrono::milliseconds(PingIntervalMs);
    limits.PingTimeout = std::chrono::milliseconds(PingTimeoutMs);
    limits.SendStall = std::chrono::milliseconds(SendStallTimeoutMs);
    limits.FrameStall = std::chrono::milliseconds(FrameStallTimeoutMs);
    limits.MaxQueuedBytes = MaxQueuedBytes;
    // Compressed frames are let through once permessage-deflate was agreed;
    // the agent reads nothing clients send, so it need not inflate them.
    const bool deflate = Extension.find("permessage-deflate") != std::string::npos;
    const auto now = TClock::now();
    FSession = std::make_unique<TWebSocketSession>(limits, RequireMaskedInput, deflate, now);
    if (!handshakeAnswer.empty()) {
      auto answer = std::make_shared<TEncodedFrame>();
      answer->Bytes = handshakeAnswer;
      answer->Raw = true;
      FSession->Push(std::move(answer), 0, now);
    }
  }
  HandshakeDone.store(true);
}

void TWebSocketCustomConnection::RecordWritten(const TItem& frame) {
  if (!frame->Raw) FLastWritten = frame;
}

TFrame TWebSocketCustomConnection::OutFrame() {
  std::lock_guard<std::recursive_mutex> guard(SendLock);
  return FLastWritten ? FLastWritten->Frame() : TFrame{};
}

void TWebSocketCustomConnection::FailSending() {
  if (FSession) FSession->EndSending();
  // The connection's thread sees the reset and reports the close.
  Socket->Abort();
  Socket->Wake();
}

int TWebSocketCustomConnection::Enqueue(const TItem& frame, bool& written) {
  written = false;
  std::lock_guard<std::recursive_mutex> guard(SendLock);
  // Nothing may follow a close frame on the wire.
  if (!FSession || !FSession->Accepts()) return 0;
  const std::string& bytes = frame->Bytes;
  std::size_t sent = 0;
  const bool wasEmpty = !FSession->HasQueued();
  if (wasEmpty) {
    int rc = Socket->TrySend(bytes.data(), bytes.size(), sent);
    if (rc != 0) {
      FailSending();
      return rc;
    }
    if (sent == bytes.size()) {
      FSession->WroteAtOnce(*frame);
      RecordWritten(frame);
      written = true;
      return 0;
    }
  }
  if (FSession->Push(frame, sent, TClock::now()) == TWebSocketSession::TPush::Overflow) {
    FailSending();
    return sys::ErrNoBuffers;
  }
  // The thread now has to watch for room on the socket.
  if (wasEmpty) Socket->Wake();
  return 0;
}

std::size_t TWebSocketCustomConnection::QueuedBytes() {
  std::lock_guard<std::recursive_mutex> guard(SendLock);
  return FSession ? FSession->QueuedBytes() : 0;
}

bool TWebSocketCustomConnection::HasQueued() {
  std::lock_guard<std::recursive_mutex> guard(SendLock);
  return FSession && FSession->HasQueued();
}

void TWebSocketCustomConnection::FlushQueue() {
  std::vector<TItem> written;
  {
    std::lock_guard<std::recursive_mutex> guard(SendLock);
    if (!FSession) return;
    for (;;) {
      std::string_view pending = FSession->Pending();
      if (pending.empty()) break;
      std::size_t sent = 0;
      if (Socket->TrySend(pending.data(), pending.size(), sent) != 0) {
        FailSending();
        break;
      }
      FSession->Took(sent, TClock::now(), written);
      if (sent < pending.size()) break;
    }
    for (const auto& frame : written) RecordWritten(frame);
  }
  for (const auto& frame : written)
    if (!frame->Raw) RaiseFrameWritten(*frame);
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
  if (FSession) FSession->EndSending();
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
  StartSession();
  // The handshake's answer leaves first; every frame queued since follows it.
  FlushQueue();
  if (OnOpen) SafeSynchronize([&] { OnOpen(*this); });
  TContinuation continuation = TContinuation::None;
  while (CanExchange()) {
    bool queued = false;
    TClock::time_point deadline;
    {
      std::lock_guard<std::recursive_mutex> guard(SendLock);
      queued = FSession->HasQueued();
      deadline = FSession->NextDeadline();
    }
    unsigned found = 0;
    int rc = Socket->WaitFor(true, queued, MsUntil(deadline), found);
    if (!CanExchange()) break;
    if (rc != 0) {
      PeerGone(continuation);
      break;
    }
    if (found & sys::WaitWritable) FlushQueue();
    if (found & sys::WaitReadable) ReadAvailable(continuation);
    if (CanExchange()) ActOnDue(continuation);
  }
  FlushClosingFrame();
  while (!Terminated()) SleepMs(500);
  CloseSending();
}

void TWebSocketCustomConnection::ActOnDue(TContinuation& continuation) {
  TWebSocketSession::TDue due = TWebSocketSession::TDue::Nothing;
  {
    std::lock_guard<std::recursive_mutex> guard(SendLock);
    due = FSession->Due(TClock::now());
    // The client takes nothing: drop it, nobody waits for it.
    if (due == TWebSocketSession::TDue::SendStalled) FailSending();
  }
  switch (due) {
    case TWebSocketSession::TDue::Ping:
      SendFrame(TFrame{.Code = OpPing, .Data = {}});
      break;
    case TWebSocketSession::TDue::PeerSilent:
      Socket->Abort();  // nothing came back: the client is gone
      PeerGone(continuation);
      break;
    case TWebSocketSession::TDue::FrameStalled:
      Close(1002, "");
      break;
    default:
      break;
  }
}

void TWebSocketCustomConnection::ReadAvailable(TContinuation& continuation) {
  char chunk[ReceiveChunk];
  std::size_t got = 0;
  int rc = Socket->ReceiveSome(chunk, sizeof chunk, got);
  if (rc == sys::ErrWouldBlock) return;
  if (rc != 0) {
    PeerGone(continuation);
    return;
  }
  // The session's incoming half is this thread's alone: no lock, so a sender
  // holding the send lock never keeps the loop from reading.
  FSession->Received(std::string_view(chunk, got), TClock::now());
  TFrame frame;
  while (CanExchange()) {
    TFrameDecoder::TStatus status = FSession->Next(frame);
    if (status == TFrameDecoder::TStatus::NeedMore) break;
    if (status == TFrameDecoder::TStatus::Failed) {
      if (!ClosedLocally.load()) Close(FSession->ErrorCode(), FSession->ErrorReason());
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
        auto answer = std::make_shared<const TEncodedFrame>(
            EncodeFrame(TWebSocketSession::CloseAnswer(code)));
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
  {
    std::lock_guard<std::recursive_mutex> guard(SendLock);
    if (!FSession || !FSession->CloseQueued()) return;
  }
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
