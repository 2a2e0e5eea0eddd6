#include "websocket/websocket_server.h"

#include "websocket/origin_list.h"
#include "websocket/server_handshake.h"

namespace mervane {

namespace sys = socket_system;

namespace {
// Bytes taken from a handshake's socket per receive: a whole head fits.
constexpr std::size_t HeadChunk = HandshakeMaxHeadSize + 1;
// A handshake waiting for the user ends this long after the question's own
// time even when nobody tells it so.
constexpr std::chrono::milliseconds AskingGrace{100};
// What a waiting client may send before its answer (nothing, normally).
constexpr std::size_t MostEarlyBytes = 64 * 1024;
}  // namespace

TWebSocketServer::TAskOrigin AskThrough(std::shared_ptr<TOriginQuestions> questions) {
  return [questions](const std::string& origin, int timeoutMs,
                     std::function<void(TOriginAnswer)> answered, std::function<void()>& leave) {
    std::uint64_t ticket = 0;
    const TOriginAnswer now =
        questions->Join(origin, std::chrono::milliseconds(timeoutMs), std::move(answered), ticket);
    if (now == TOriginAnswer::NotAsked) leave = [questions, ticket] { questions->Leave(ticket); };
    return now;
  };
}

void TWebSocketServer::SetAdmissionRules(TAdmissionRules rules) {
  std::lock_guard<std::mutex> guard(FRulesLock);
  FRules = std::move(rules);
}

TAdmissionRules TWebSocketServer::AdmissionRules() const {
  std::lock_guard<std::mutex> guard(FRulesLock);
  return FRules;
}

TAdmissionRules TWebSocketServer::RulesNow() const {
  TAdmissionRules rules = AdmissionRules();
  rules.Loopback = FLoopback;
  return rules;
}

TWebSocketConnectionClass TWebSocketServer::SelectConnectionClass(
    TTcpSocket& /*Socket*/, THeaderTable& /*Headers*/, const std::string& /*ResourceName*/,
    const std::string& /*Host*/, const std::string& /*Port*/, const std::string& /*Origin*/,
    const std::string& /*Cookie*/, int& /*HttpResult*/, std::string& /*Protocol*/,
    std::string& /*Extensions*/) {
  return ConnectionClass<TWebSocketServerConnection>();
}

void TWebSocketServer::StepHandshake(THandshake& handshake, unsigned found,
                                     TClock::time_point now) {
  using enum THandshake::TState;
  switch (handshake.State) {
    case Reading:
      if (found & sys::WaitReadable) ReadHead(handshake);
      break;
    case Asking:
      // The client may only leave while it waits; it is not kept waiting then.
      if (found & sys::WaitReadable) ReadHead(handshake);
      break;
    case Answering:
      if (found & sys::WaitWritable) WriteAnswer(handshake);
      break;
    case AwaitingMain:
    case Done:
      return;
  }
  if (handshake.State == Done || handshake.State == AwaitingMain || now < handshake.Deadline)
    return;
  if (handshake.State == Asking) {
    if (handshake.Leave) handshake.Leave();
    handshake.Leave = nullptr;
    Decided(handshake, DecideAdmission(handshake.Asked, RulesNow(), TOriginAnswer::NoAnswer));
    return;
  }
  // Too slow a client, however slowly its bytes trickle in.
  handshake.State = Done;
}

void TWebSocketServer::ReadHead(THandshake& handshake) {
  TTcpSocket& peer = handshake.Peer();
  // Lives on the loop's stack; only what a receive fills becomes resident.
  char chunk[HeadChunk];
  std::size_t got = 0;
  const int rc = peer.ReceiveSome(chunk, sizeof chunk, got);
  if (rc == sys::ErrWouldBlock) return;
  handshake.Received += got;
  if (rc != 0) {
    // Gone (closed, reset): nobody to answer.
    if (handshake.Leave) handshake.Leave();
    handshake.Leave = nullptr;
    handshake.State = THandshake::TState::Done;
    return;
  }
  const TRequestHead::TStatus status = handshake.Head.Feed(std::string_view(chunk, got));
  if (handshake.State == THandshake::TState::Asking) {
    if (handshake.Head.Rest().size() > MostEarlyBytes) {
      if (handshake.Leave) handshake.Leave();
      handshake.Leave = nullptr;
      handshake.State = THandshake::TState::Done;
    }
    return;
  }
  if (status == TRequestHead::TStatus::TooLong) handshake.State = THandshake::TState::Done;
  if (status == TRequestHead::TStatus::Complete) HeadComplete(handshake);
}

void TWebSocketServer::HeadComplete(THandshake& handshake) {
  const TRequestHead& head = handshake.Head;
  TTcpSocket& peer = handshake.Peer();
  if (IsStatusRequest(head.RequestLine(), head.Headers())) {
    std::string answer =
        StatusAnswer(peer, head.Headers(), handshake.OwnerLooked ? &handshake.Owner : nullptr);
    if (answer.empty())
      handshake.State = THandshake::TState::Done;
    else
      Answer(handshake, std::move(answer));
    return;
  }
  if (CheckUpgradeRequest(head.RequestLine(), head.Headers(), handshake.Request) !=
      TUpgradeCheck::Valid) {
    handshake.State = THandshake::TState::Done;
    return;
  }
  const TUpgradeRequest& request = handshake.Request;
  // The Host header whole: the request's Host and Port are cut at its first
  // colon, which splits "[::1]:8072" in the wrong place.
  handshake.Asked = TAdmissionRequest{.Origin = request.OriginHeader,
                                      .LegacyOrigin = request.LegacyOriginHeader,
                                      .Version = request.Version,
                                      .Host = TrimControl(head.Headers().Value("host"))};
  TAdmissionRules rules = RulesNow();
  // Only a check that applies costs the look-up; the owner found at accept
  // stands, one not found there is looked for again.
  if (rules.AdminSameUser.value_or(rules.SameUser)) {
    if (!handshake.OwnerLooked || handshake.Owner.Kind == TPeerOwnerKind::Unknown)
      handshake.Owner = FindPeerOwner(peer);
    handshake.OwnerLooked = true;
    handshake.Asked.Owner = handshake.Owner.Kind;
  }
  TAdmissionDecision decision = DecideAdmission(handshake.Asked, rules);
  if (decision.Verdict == TAdmissionVerdict::Ask) {
    TOriginAnswer answer = TOriginAnswer::NobodyToAsk;
    // Each wait holds a descriptor the connections' limit left for it.
    if (Taken().Asking >= static_cast<std::size_t>(std::max(MostAsking, 0)))
      answer = TOriginAnswer::Busy;
    else if (OnAskOrigin) {
      const std::string origin = NormalizeOrigin(request.Version < 13 && request.OriginHeader == "-"
                                                     ? request.LegacyOriginHeader
                                                     : request.OriginHeader);
      // The answer comes back to the loop as a message; the server may be
      // gone by then.
      std::weak_ptr<TWorkerThread> alive = weak_from_this();
      auto answered = [alive, id = handshake.Id](TOriginAnswer given) {
        auto self = std::static_pointer_cast<TWebSocketServer>(alive.lock());
        if (self) self->FLink->Hand(TAnswerMessage{id, given});
      };
      const int timeoutMs = OriginQuestionTimeoutMs.load();
      answer = OnAskOrigin(origin, timeoutMs, answered, handshake.Leave);
      if (answer == TOriginAnswer::NotAsked) {
        handshake.State = THandshake::TState::Asking;
        handshake.Deadline = TClock::now() + std::chrono::milliseconds(timeoutMs) + AskingGrace;
        return;
      }
      handshake.Leave = nullptr;
    }
    decision = DecideAdmission(handshake.Asked, rules, answer);
  }
  Decided(handshake, decision);
}

void TWebSocketServer::Decided(THandshake& handshake, const TAdmissionDecision& decision) {
  if (decision.Verdict == TAdmissionVerdict::Admit) {
    Admitted(handshake);
    return;
  }
  if (OnAdmissionRefused)
    OnAdmissionRefused(handshake.Peer(), handshake.Asked, decision.Reason, handshake.Owner);
  Answer(handshake, ErrorResponse(403));
}

void TWebSocketServer::Admitted(THandshake& handshake) {
  const TUpgradeRequest& request = handshake.Request;
  const THeaderTable& headers = handshake.Head.Headers();
  int httpResult = 101;
  std::string protocol = FirstProtocol(request.Protocol);
  std::string extensions = NegotiateExtensions(request.ExtensionOffer);
  THeaderTable hookHeaders = headers;
  TWebSocketConnectionClass connectionClass = SelectConnectionClass(
      *handshake.Socket, hookHeaders, request.ResourceName, request.Host, request.Port,
      request.Origin, request.Cookie, httpResult, protocol, extensions);
  if (!connectionClass) {
    handshake.State = THandshake::TState::Done;
    return;
  }
  if (OnHandshakeRequest) {
    Raise([report = handshake.Socket->Report(), headers, request, httpResult, protocol,
           extensions](TWebSocketServer& self) {
      if (self.OnHandshakeRequest)
        self.OnHandshakeRequest(self, *report, headers, request.ResourceName, request.Host,
                                request.Port, request.Origin, request.Cookie, httpResult, protocol,
                                extensions);
    });
  }
  if (httpResult != 101) {
    Answer(handshake, ErrorResponse(httpResult));
    return;
  }
  std::shared_ptr<TWebSocketCustomConnection> connection =
      connectionClass(std::move(handshake.Socket));
  handshake.Connection = connection;
  connection->Parent = std::static_pointer_cast<TCustomServer>(shared_from_this());
  connection->Link = FLink;
  connection->Cookie = request.Cookie;
  connection->Version = request.Version;
  connection->Protocol = protocol;
  connection->ResourceName = request.ResourceName;
  connection->Origin = request.Origin;
  connection->Extension = extensions;
  connection->Port = request.Port;
  connection->Host = request.Host;
  connection->Headers = headers;
  connection->SendStallTimeoutMs = SendStallTimeoutMs;
  connection->PingIntervalMs = PingIntervalMs;
  connection->PingTimeoutMs = PingTimeoutMs;
  connection->FrameStallTimeoutMs = FrameStallTimeoutMs;
  if (!OnBeforeAddConnection) {
    Join(handshake);
    return;
  }
  // The program decides on the main thread; its answer comes back to the
  // loop as a message, and the loop goes on meanwhile.
  handshake.State = THandshake::TState::AwaitingMain;
  FLink->Deliver([self = std::static_pointer_cast<TWebSocketServer>(shared_from_this()), connection,
                  id = handshake.Id] {
    TVerdictMessage verdict{.Id = id, .CanAdd = !self->Terminated(), .Failure = nullptr};
    try {
      if (verdict.CanAdd && self->OnBeforeAddConnection)
        self->OnBeforeAddConnection(*self, *connection, verdict.CanAdd);
    } catch (...) {
      verdict.Failure = std::current_exception();
    }
    self->FLink->Hand(std::move(verdict));
  });
}

void TWebSocketServer::MainDecided(THandshake& handshake, const TVerdictMessage& verdict) {
  if (verdict.Failure) {
    handshake.Peer().Fail(sys::ErrConnectionAborted);
    ReportError(handshake.Peer());
    handshake.Peer().Abort();
  }
  if (verdict.Failure || !verdict.CanAdd) {
    handshake.State = THandshake::TState::Done;  // never opened: freed with its socket
    return;
  }
  Join(handshake);
}

void TWebSocketServer::Join(THandshake& handshake) {
  std::shared_ptr<TWebSocketCustomConnection> connection = std::move(handshake.Connection);
  handshake.State = THandshake::TState::Done;
  if (Terminated()) return;
  // The 101 is the first item of the connection's queue, so every broadcast
  // the loop handles from now on follows it and none before it reaches it.
  connection->StartSession(SwitchingProtocolsResponse(handshake.Request.Key, connection->Protocol,
                                                      connection->Extension),
                           handshake.Head.Rest());
  JoinRegistry(connection);
  FServed.push_back(connection);
  connection->FlushQueue();
  Raise([connection](TWebSocketServer& self) {
    if (self.OnAfterAddConnection) self.OnAfterAddConnection(self, *connection);
  });
  connection->RaiseOpen();
}

void TWebSocketServer::Answer(THandshake& handshake, std::string answer) {
  handshake.Out = std::move(answer);
  handshake.OutSent = 0;
  handshake.State = THandshake::TState::Answering;
  WriteAnswer(handshake);
}

void TWebSocketServer::WriteAnswer(THandshake& handshake) {
  std::size_t sent = 0;
  const int rc = handshake.Peer().TrySend(handshake.Out.data() + handshake.OutSent,
                                          handshake.Out.size() - handshake.OutSent, sent);
  handshake.OutSent += sent;
  // Written whole, or the client is gone: the socket closes.
  if (rc != 0 || handshake.OutSent == handshake.Out.size())
    handshake.State = THandshake::TState::Done;
}

std::string TWebSocketServer::OriginDecision(const std::string& origin) const {
  // The origin's rules alone: the status answer tells a page about its
  // origin, the Host and the owner are checked at its handshake.
  TAdmissionRules rules = AdmissionRules();
  rules.Loopback = false;
  const TAdmissionRequest request{.Origin = origin, .Host = "", .Owner = TPeerOwnerKind::SameUser};
  switch (DecideAdmission(request, rules).Verdict) {
    case TAdmissionVerdict::Admit:
      return "allowed";
    case TAdmissionVerdict::Ask:
      return OnAskOrigin && FOriginsAskable.load() ? "ask" : "refused";
    case TAdmissionVerdict::Refuse:
      break;
  }
  return "refused";
}

void TWebSocketServer::SetReaders(std::vector<TReaderStatus> readers) {
  std::lock_guard<std::mutex> guard(FReadersLock);
  FReaders = std::move(readers);
}

std::string TWebSocketServer::StatusAnswer(TTcpSocket& socket, const THeaderTable& headers,
                                           const TPeerOwner* known) {
  const std::string host = TrimControl(headers.Value("host"));
  // A request without Host is dropped, as a handshake without one is.
  if (host.empty()) return {};
  const std::string origin = headers.Has("origin") ? TrimControl(headers.Value("origin")) : "-";
  // Who may ask is checked as for a handshake: Host, then the same user. As
  // a request without Origin, the decision stops there (the origin's rules
  // are what the answer tells, not a reason to refuse it).
  TAdmissionRules rules = RulesNow();
  TAdmissionRequest asker{.Origin = "-", .Host = host};
  TPeerOwner owner;
  if (rules.AdminSameUser.value_or(rules.SameUser)) {
    owner = known && known->Kind != TPeerOwnerKind::Unknown ? *known : FindPeerOwner(socket);
    asker.Owner = owner.Kind;
  }
  const TAdmissionDecision decision = DecideAdmission(asker, rules);
  if (decision.Verdict != TAdmissionVerdict::Admit) {
    asker.Origin = origin;
    if (OnAdmissionRefused) OnAdmissionRefused(socket, asker, decision.Reason, owner);
    return ErrorResponse(403);
  }
  TAgentStatus status{.Name = StatusName,
                      .Version = StatusVersion,
                      .Reader = FReaderState.load(),
                      .Origin = OriginDecision(origin),
                      .Port = ListeningPort(),
                      .Readers = {}};
  // The readers' names and devices only for a page that may connect.
  if (status.Origin == "allowed") {
    std::lock_guard<std::mutex> guard(FReadersLock);
    status.Readers = FReaders;
  }
  // Only a page that may connect, or would be asked, may read the answer;
  // the browser hides it from every other page.
  const bool readable = origin != "-" && status.Origin != "refused";
  return StatusResponse(status, readable ? NormalizeOrigin(origin) : "-");
}

}  // namespace mervane
