#include "websocket/websocket_connection.h"

#include "net/custom_server.h"
#include "threads/main_thread.h"

namespace mervane {

namespace sys = socket_system;

namespace {
// Bytes taken from the socket per receive. The buffer lives on the serving
// thread's stack: only the pages a receive really fills become resident.
constexpr std::size_t ReceiveChunk = 64 * 1024;
// How long the close frame may take to leave before the TCP connection
// closes anyway.
constexpr std::chrono::milliseconds CloseFlush{1000};
// The close code of an endpoint that is going away (RFC 6455, 7.4.1).
constexpr int CloseGoingAway = 1001;
}  // namespace

TWebSocketCustomConnection::TWebSocketCustomConnection(std::unique_ptr<TTcpSocket> socket)
    : TCustomConnection(std::move(socket)) {}

TWebSocketCustomConnection::~TWebSocketCustomConnection() = default;

bool TWebSocketCustomConnection::HasLiveSocket() const {
  return !Closed() && Socket->Socket() != sys::InvalidSocket;
}

bool TWebSocketCustomConnection::CanExchange() const {
  return HasLiveSocket() && !ClosedLocally.load() && !ClosedByPeer.load() && HandshakeDone.load();
}

void TWebSocketCustomConnection::StartSession(const std::string& handshakeAnswer,
                                              std::string_view early) {
  {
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
    FSession->Received(early, now);
    FFramesLeft = !early.empty();
  }
  HandshakeDone.store(true);
}

void TWebSocketCustomConnection::RecordWritten(const TItem& frame) {
  if (!frame->Raw) FLastWritten = frame;
}

TFrame TWebSocketCustomConnection::OutFrame() const {
  return FLastWritten ? FLastWritten->Frame() : TFrame{};
}

void TWebSocketCustomConnection::FailSending() {
  if (FSession) FSession->EndSending();
  // The read that follows sees the reset and reports the close.
  Socket->Abort();
}

std::size_t TWebSocketCustomConnection::HeldNow(std::size_t sent, bool full) {
  // The first send on a socket (the 101, normally), taken whole: the kernel
  // holds no more than it was just given, so the bound counts that without
  // asking.
  const bool first = !FSentBefore;
  FSentBefore = true;
  if (first && !full) return sent;
  return sys::HeldForPeer(Socket->Socket(), full);
}

void TWebSocketCustomConnection::MirrorQueue() {
  FQueuedBytes.store(FSession ? FSession->QueuedBytes() : 0, std::memory_order_relaxed);
}

void TWebSocketCustomConnection::Raise(std::function<void(TWebSocketCustomConnection&)> fire) {
  auto self = std::static_pointer_cast<TWebSocketCustomConnection>(shared_from_this());
  auto event = [self, fire = std::move(fire)] {
    // Nothing reaches the program once the connection or its server was
    // stopped: it may have let go of what its handlers use.
    if (self->FEventsOff) return;
    if (auto server = self->Parent.lock(); !server || server->Terminated()) return;
    try {
      fire(*self);
    } catch (...) {
      // A handler that raised ends its own connection only.
      self->StopThread();
    }
  };
  // Without a link there is no server either: nothing would be raised.
  if (Link) Link->Deliver(std::move(event));
}

void TWebSocketCustomConnection::EventsOff() {
  Raise([](TWebSocketCustomConnection& self) { self.FEventsOff = true; });
}

int TWebSocketCustomConnection::Enqueue(const TItem& frame) {
  bool written = false;
  bool flush = false;
  {
    // Nothing may follow a close frame on the wire.
    if (!FSession || !FSession->Accepts()) return 0;
    const std::string& bytes = frame->Bytes;
    std::size_t sent = 0;
    const bool wasEmpty = !FSession->HasQueued();
    const auto now = TClock::now();
    TWebSocketSession::TPush result = TWebSocketSession::TPush::Queued;
    if (wasEmpty) {
      int rc = Socket->TrySend(bytes.data(), bytes.size(), sent);
      if (rc != 0) {
        FailSending();
        MirrorQueue();
        return rc;
      }
      // What the client has not taken yet counts against the bound, wherever it waits.
      FSession->Held(HeldNow(sent, sent < bytes.size()));
      if (sent == bytes.size()) {
        result = FSession->WroteAtOnce(*frame, now);
        written = result == TWebSocketSession::TPush::Queued;
        if (written) RecordWritten(frame);
        // The line's ping, queued behind it, goes at once too.
        flush = FSession->HasQueued();
      }
    }
    if (!written && result == TWebSocketSession::TPush::Queued)
      result = FSession->Push(frame, sent, now);
    if (result == TWebSocketSession::TPush::Overflow) {
      FailSending();
      MirrorQueue();
      return sys::ErrNoBuffers;
    }
  }
  if (written) RaiseFrameWritten(frame);
  if (flush)
    FlushQueue();
  else
    MirrorQueue();
  return 0;
}

bool TWebSocketCustomConnection::HasQueued() const {
  return FSession && FSession->HasQueued();
}

void TWebSocketCustomConnection::FlushQueue() {
  std::vector<TItem> written;
  {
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
      FSession->Held(HeldNow(sent, sent < pending.size()));
      if (sent < pending.size()) break;
    }
    for (const auto& frame : written) RecordWritten(frame);
    MirrorQueue();
  }
  for (const auto& frame : written)
    if (!frame->Raw) RaiseFrameWritten(frame);
}

void TWebSocketCustomConnection::RaiseOpen() {
  Raise([](TWebSocketCustomConnection& self) {
    if (self.OnOpen) self.OnOpen(self);
    self.FWantsWritten.store(static_cast<bool>(self.OnFrameWritten));
    self.FWantsRead.store(static_cast<bool>(self.OnFrameRead));
  });
}

void TWebSocketCustomConnection::RaiseFrameWritten(const TItem& frame) {
  if (!FWantsWritten.load()) return;
  // Raised with no lock held, and decoded on the main thread: a broadcast
  // shares the frame.
  Raise([frame](TWebSocketCustomConnection& self) {
    if (self.OnFrameWritten) self.OnFrameWritten(self, frame->Frame());
  });
}

int TWebSocketCustomConnection::SendEncoded(const std::shared_ptr<const TEncodedFrame>& frame) {
  if (OffLoop()) {
    Link->Hand(TSendMessage{
        std::static_pointer_cast<TWebSocketCustomConnection>(shared_from_this()), frame});
    return 0;
  }
  if (!(CanExchange() || (frame->Code() == OpClose && !ClosedByPeer.load()))) return 0;
  return Enqueue(frame);
}

int TWebSocketCustomConnection::SendFrame(const TFrame& frame) {
  return SendEncoded(std::make_shared<const TEncodedFrame>(EncodeFrame(frame)));
}

void TWebSocketCustomConnection::SendText(const std::string& text, bool final, bool rsv1, bool rsv2,
                                          bool rsv3) {
  SendFrame(TFrame{
      .Final = final, .Rsv1 = rsv1, .Rsv2 = rsv2, .Rsv3 = rsv3, .Code = OpText, .Data = text});
}

void TWebSocketCustomConnection::SendPong(const std::string& data) {
  if (CanExchange()) SendFrame(TFrame{.Code = OpPong, .Data = data});
}

void TWebSocketCustomConnection::GoAway() {
  auto frame = std::make_shared<const TEncodedFrame>(
      EncodeFrame(TFrame{.Code = OpClose, .Data = ClosePayload(CloseGoingAway, "")}));
  if (!CanExchange() || ClosedLocally.exchange(true)) return;
  // No written event: nobody listens any more while the server stops.
  EventsOff();
  Enqueue(frame);
}

bool TWebSocketCustomConnection::GoingAway() const {
  return FSession && FSession->CloseQueued() && FSession->HasQueued() &&
         !FSession->SendingEnded() && !Socket->Aborted();
}

void TWebSocketCustomConnection::CloseSending() {
  if (FSession) FSession->EndSending();
}

void TWebSocketCustomConnection::NotifyClose(int code, const std::string& reason, bool byPeer) {
  FClose = TCloseInfo{code, reason, byPeer};
  Raise([close = FClose](TWebSocketCustomConnection& self) {
    self.FToldClose = close;
    if (self.OnClose) self.OnClose(self, close.Code, close.Reason, close.ByPeer);
  });
}

void TWebSocketCustomConnection::StopThread() {
  if (!OffLoop()) {
    StopOnLoop();
    return;
  }
  // A silent stop asked on the main thread ends the events now: whatever the
  // loop raised meanwhile is dropped.
  if (SilentStop && MainThread()->IsMainThread()) FEventsOff = true;
  Link->Hand(
      TStopMessage{std::static_pointer_cast<TWebSocketCustomConnection>(shared_from_this())});
}

void TWebSocketCustomConnection::StopOnLoop() {
  if (Stopped()) return;
  if (!SilentStop && CanExchange()) {
    Raise([close = FClose](TWebSocketCustomConnection& self) {
      self.FToldClose = close;
      if (self.OnClose) self.OnClose(self, close.Code, close.Reason, close.ByPeer);
    });
  }
  EventsOff();
  // The loop ends it; its socket is the loop's to close. No wake-up: the
  // loop is the caller, and ends it in this turn (Serve) or sees it stopped
  // before its next wait (Interest).
  Stop();
}

void TWebSocketCustomConnection::RaiseFrameRead() {
  // An idle client's pings and pongs stay on the loop when nobody listens.
  if (!FWantsRead.load()) return;
  Raise([frame = InFrame](TWebSocketCustomConnection& self) {
    if (self.OnFrameRead) self.OnFrameRead(self, frame);
  });
}

void TWebSocketCustomConnection::UpdatePhase(TClock::time_point now) {
  if (FPhase == TPhase::Exchanging && !CanExchange()) {
    FPhase = TPhase::FlushingClose;
    FCloseFlushUntil = now + CloseFlush;
  }
  if (FPhase == TPhase::FlushingClose) {
    // Only a close frame of ours is worth the wait; nothing else leaves.
    if (!FSession->CloseQueued() || !FSession->HasQueued() || Socket->Aborted() ||
        now >= FCloseFlushUntil)
      FPhase = TPhase::Over;
  }
}

TWebSocketCustomConnection::TInterest TWebSocketCustomConnection::Interest(TClock::time_point now) {
  UpdatePhase(now);
  TInterest interest;
  switch (FPhase) {
    case TPhase::Exchanging: {
      interest.Read = true;
      // An aborted socket is read at once: its failure ends the connection,
      // and a wait on it may never say so.
      interest.Now = FFramesLeft || Socket->Aborted();
      interest.Write = FSession->HasQueued();
      interest.Deadline = FSession->NextDeadline();
      break;
    }
    case TPhase::FlushingClose:
      interest.Write = true;
      interest.Deadline = FCloseFlushUntil;
      break;
    case TPhase::Over:
      // Ends on its turn once stopped; a stop wakes the loop.
      interest.Now = Stopped();
      break;
  }
  return interest;
}

bool TWebSocketCustomConnection::Serve(unsigned found) {
  UpdatePhase(TClock::now());
  switch (FPhase) {
    case TPhase::Exchanging:
      if (found & sys::WaitWritable) FlushQueue();
      ReadAvailable((found & sys::WaitReadable) || Socket->Aborted(), FramesPerTurn);
      if (CanExchange()) ActOnDue();
      UpdatePhase(TClock::now());
      break;
    case TPhase::FlushingClose:
      if (found & sys::WaitWritable) FlushQueue();
      UpdatePhase(TClock::now());
      break;
    case TPhase::Over:
      break;
  }
  // One that is over ends in this turn: its close events leave with the
  // turn's others, and the loop needs no second turn for it.
  if (FPhase != TPhase::Over || !Stopped()) return true;
  CloseSending();
  MirrorQueue();
  return false;
}

void TWebSocketCustomConnection::ActOnDue() {
  TWebSocketSession::TDue due = TWebSocketSession::TDue::Nothing;
  {
    due = FSession->Due(TClock::now());
    // The client takes nothing, or has not read a line for SendStall: drop
    // it, nobody waits for it.
    if (due == TWebSocketSession::TDue::SendStalled || due == TWebSocketSession::TDue::Unread)
      FailSending();
  }
  switch (due) {
    case TWebSocketSession::TDue::Ping:
      SendFrame(TFrame{.Code = OpPing, .Data = {}});
      break;
    case TWebSocketSession::TDue::PeerSilent:
      Socket->Abort();  // nothing came back: the client is gone
      PeerGone();
      break;
    case TWebSocketSession::TDue::FrameStalled:
      Close(1002, "");
      break;
    default:
      break;
  }
}

void TWebSocketCustomConnection::ReadAvailable(bool readable, int maxFrames) {
  if (!FFramesLeft) {
    if (!readable) return;
    char chunk[ReceiveChunk];
    std::size_t got = 0;
    int rc = Socket->ReceiveSome(chunk, sizeof chunk, got);
    if (rc == sys::ErrWouldBlock) return;
    if (rc != 0) {
      PeerGone();
      return;
    }
    FSession->Received(std::string_view(chunk, got), TClock::now());
  }
  FFramesLeft = false;
  TFrame frame;
  for (int handed = 0; CanExchange(); ++handed) {
    // A client sending frames without end gets its share, then the others.
    if (handed == maxFrames) {
      FFramesLeft = true;
      break;
    }
    TFrameDecoder::TStatus status = FSession->Next(frame);
    if (status == TFrameDecoder::TStatus::NeedMore) break;
    if (status == TFrameDecoder::TStatus::Failed) {
      if (!ClosedLocally.load()) Close(FSession->ErrorCode(), FSession->ErrorReason());
      StopThread();
      break;
    }
    Dispatch(frame, false);
  }
}

void TWebSocketCustomConnection::PeerGone() {
  if (Stopped()) return;
  TFrame frame{.Code = OpClose, .Data = ClosePayload(1006, "")};
  Dispatch(frame, true);
}

void TWebSocketCustomConnection::Dispatch(TFrame& frame, bool synthetic) {
  TContinuation& continuation = FContinuation;
  InFrame = std::move(frame);
  switch (InFrame.Code) {
    case OpContinuation:
      if (continuation != TContinuation::None) {
        RaiseFrameRead();
      } else {
        Close(1002, "Unknown continuaton");
      }
      if (InFrame.Final) continuation = TContinuation::None;
      break;
    case OpText:
      RaiseFrameRead();
      continuation = InFrame.Final ? TContinuation::None : TContinuation::Text;
      break;
    case OpBinary:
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
      if (!synthetic && !ClosedLocally.load())
        Enqueue(std::make_shared<const TEncodedFrame>(
            EncodeFrame(TWebSocketSession::CloseAnswer(code))));
      StopThread();
      break;
    }
    case OpPing:
      SendPong(InFrame.Data);
      RaiseFrameRead();
      break;
    case OpPong: {
      bool pingNow = false;
      {
        const bool wasEmpty = !FSession->HasQueued();
        FSession->Pong(InFrame.Data, TClock::now());
        // The next line's ping, for lines that went while this one was out.
        pingNow = wasEmpty && FSession->HasQueued();
      }
      if (pingNow) FlushQueue();
      RaiseFrameRead();
      break;
    }
    default:
      Close(1003, "Unknown data type: " + std::to_string(InFrame.Code));
      break;
  }
}

TWebSocketServerConnection::TWebSocketServerConnection(std::unique_ptr<TTcpSocket> socket)
    : TWebSocketCustomConnection(std::move(socket)) {
  RequireMaskedInput = true;
  SilentStop = true;
}

void TWebSocketServerConnection::Close(int code, const std::string& reason) {
  if (Socket->Socket() == sys::InvalidSocket || ClosedLocally.exchange(true)) return;
  if (!ClosedByPeer.load()) {
    SendFrame(TFrame{.Code = OpClose, .Data = ClosePayload(code, reason)});
    NotifyClose(code, reason, false);
  }
  StopThread();
}

}  // namespace mervane
