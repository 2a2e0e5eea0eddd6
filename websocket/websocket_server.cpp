#include "websocket/websocket_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "threads/os_thread.h"
#include "websocket/handshake.h"
#include "websocket/origin_list.h"

namespace mervane {

namespace {
// How long the listener waits for the loop to end its connections at a stop.
constexpr std::uint32_t LoopStopWaitMs = 5000;
}  // namespace

TWebSocketServer::~TWebSocketServer() = default;

void TWebSocketServer::Execute() {
  try {
    auto loop = std::make_shared<TConnectionLoop>();
    loop->Start();
    FLoop = std::move(loop);
  } catch (...) {
    // No thread for the loop: each connection ends as soon as it has opened
    // (its HandOver is refused); the listener itself goes on.
  }
  TCustomServer::Execute();
  if (FLoop) {
    FLoop->Stop();
    FLoop->Handle()->Wait(LoopStopWaitMs);
  }
}

void TWebSocketServer::BroadcastText(const std::string& text, bool final, bool rsv1, bool rsv2,
                                     bool rsv3) {
  TEncodedFrame encoded = EncodeFrame(TFrame{
      .Final = final, .Rsv1 = rsv1, .Rsv2 = rsv2, .Rsv3 = rsv3, .Code = OpText, .Data = text});
  encoded.BroadcastSerial = ++FBroadcastsMade;
  SendToAll(std::make_shared<const TEncodedFrame>(std::move(encoded)));
}

void TWebSocketServer::SendToAll(const std::shared_ptr<const TEncodedFrame>& frame) {
  // Connections the frame left at once; their written events follow once the
  // list is unlocked.
  std::vector<std::shared_ptr<TWebSocketCustomConnection>> written;
  {
    TConnectionsGuard guard(*this);
    const auto& list = guard.Connections();
    std::size_t n = list.size();
    // The bound is checked again each turn: a handler running inside a send
    // may change the list on this same thread.
    for (std::size_t i = 0; i < n && i < list.size(); ++i) {
      auto* connection = dynamic_cast<TWebSocketCustomConnection*>(list[i].get());
      if (!connection || connection->Closed()) continue;
      if (frame->BroadcastSerial <= connection->JoinedAfterBroadcast) continue;
      bool done = false;
      connection->SendEncoded(frame, done);
      if (done && connection->OnFrameWritten)
        written.push_back(std::static_pointer_cast<TWebSocketCustomConnection>(list[i]));
    }
  }
  if (written.empty()) return;
  SafeSynchronize([&] {
    for (const auto& connection : written) connection->RaiseFrameWritten(*frame);
  });
}

void TWebSocketServer::SetAdmissionRules(TAdmissionRules rules) {
  std::lock_guard<std::mutex> guard(FRulesLock);
  FRules = std::move(rules);
}

TAdmissionRules TWebSocketServer::AdmissionRules() const {
  std::lock_guard<std::mutex> guard(FRulesLock);
  return FRules;
}

bool TWebSocketServer::Admit(TConnectionSocket& peer, const TUpgradeRequest& request,
                             const std::string& host) {
  TAdmissionRules rules = AdmissionRules();
  rules.Loopback = ListensOnLoopback(ListeningAddress());
  TAdmissionRequest asked{.Origin = request.OriginHeader,
                          .LegacyOrigin = request.LegacyOriginHeader,
                          .Version = request.Version,
                          .Host = host};
  TPeerOwner owner;
  // Only a check that applies costs the look-up.
  if (rules.AdminSameUser.value_or(rules.SameUser)) {
    owner = FindPeerOwner(peer);
    asked.Owner = owner.Kind;
  }
  TAdmissionDecision decision = DecideAdmission(asked, rules);
  if (decision.Verdict == TAdmissionVerdict::Ask) {
    TOriginAnswer answer = TOriginAnswer::NobodyToAsk;
    if (OnAskOrigin)
      answer = OnAskOrigin(NormalizeOrigin(request.Version < 13 && request.OriginHeader == "-"
                                               ? request.LegacyOriginHeader
                                               : request.OriginHeader),
                           OriginQuestionTimeoutMs,
                           // The wait ends with the server, or as soon as the client leaves.
                           [this, &peer] { return Terminated() || peer.PeerGone(); });
    // The lists as the answer left them: a refusal the user gave meanwhile
    // through the settings window counts too.
    rules = AdmissionRules();
    rules.Loopback = ListensOnLoopback(ListeningAddress());
    decision = DecideAdmission(asked, rules, answer);
  }
  if (decision.Verdict == TAdmissionVerdict::Admit) return true;
  if (OnAdmissionRefused) OnAdmissionRefused(peer, asked, decision.Reason, owner);
  SendErrorResponse(peer, 403);
  return false;
}

void TWebSocketServer::StopThread() {
  if (Terminated()) return;
  OnHandshakeRequest = nullptr;
  TCustomServer::StopThread();
}

TWebSocketConnectionClass TWebSocketServer::SelectConnectionClass(
    TConnectionSocket& /*Socket*/, THeaderTable& /*Headers*/, const std::string& /*ResourceName*/,
    const std::string& /*Host*/, const std::string& /*Port*/, const std::string& /*Origin*/,
    const std::string& /*Cookie*/, int& /*HttpResult*/, std::string& /*Protocol*/,
    std::string& /*Extensions*/) {
  return ConnectionClass<TWebSocketServerConnection>();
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

void TWebSocketServer::AnswerStatus(TTcpSocket& socket, const THeaderTable& headers) {
  const std::string host = TrimControl(headers.Value("host"));
  // A request without Host is dropped, as a handshake without one is.
  if (host.empty()) return;
  const std::string origin = headers.Has("origin") ? TrimControl(headers.Value("origin")) : "-";
  // Who may ask is checked as for a handshake: Host, then the same user. As
  // a request without Origin, the decision stops there (the origin's rules
  // are what the answer tells, not a reason to refuse it).
  TAdmissionRules rules = AdmissionRules();
  rules.Loopback = ListensOnLoopback(ListeningAddress());
  TAdmissionRequest asker{.Origin = "-", .Host = host};
  TPeerOwner owner;
  if (rules.AdminSameUser.value_or(rules.SameUser)) {
    owner = FindPeerOwner(socket);
    asker.Owner = owner.Kind;
  }
  const TAdmissionDecision decision = DecideAdmission(asker, rules);
  if (decision.Verdict != TAdmissionVerdict::Admit) {
    asker.Origin = origin;
    if (OnAdmissionRefused) OnAdmissionRefused(socket, asker, decision.Reason, owner);
    SendErrorResponse(socket, 403);
    return;
  }
  const TAgentStatus status{.Name = StatusName,
                            .Version = StatusVersion,
                            .Reader = FReaderState.load(),
                            .Origin = OriginDecision(origin),
                            .Port = ListeningPort()};
  // Only a page that may connect, or would be asked, may read the answer;
  // the browser hides it from every other page.
  const bool readable = origin != "-" && status.Origin != "refused";
  socket.SendString(StatusResponse(status, readable ? NormalizeOrigin(origin) : "-"));
}

std::shared_ptr<TCustomConnection> TWebSocketServer::CreateConnection(
    std::unique_ptr<TConnectionSocket>& socket) {
  TConnectionSocket& peer = *socket;
  std::string requestLine;
  THeaderTable headers;
  if (!ReadHttpHeaders(peer, requestLine, headers, HandshakeTimeoutMs)) return nullptr;
  if (IsStatusRequest(requestLine, headers)) {
    AnswerStatus(peer, headers);
    return nullptr;
  }
  TUpgradeRequest request;
  if (CheckUpgradeRequest(requestLine, headers, request) != TUpgradeCheck::Valid) return nullptr;
  // The Host header whole: the request's Host and Port are cut at its first
  // colon, which splits "[::1]:8072" in the wrong place.
  if (!Admit(peer, request, TrimControl(headers.Value("host")))) return nullptr;

  int httpResult = 101;
  std::string protocol = FirstProtocol(request.Protocol);
  std::string extensions = NegotiateExtensions(request.ExtensionOffer);
  THeaderTable hookHeaders = headers;
  TWebSocketConnectionClass connectionClass =
      SelectConnectionClass(peer, hookHeaders, request.ResourceName, request.Host, request.Port,
                            request.Origin, request.Cookie, httpResult, protocol, extensions);
  if (!connectionClass) return nullptr;
  if (OnHandshakeRequest) {
    THeaderTable eventHeaders = headers;
    SafeSynchronize([&] {
      OnHandshakeRequest(*this, peer, eventHeaders, request.ResourceName, request.Host,
                         request.Port, request.Origin, request.Cookie, httpResult, protocol,
                         extensions);
    });
  }

  if (httpResult != 101) {
    SendErrorResponse(peer, httpResult);
    return nullptr;
  }
  std::shared_ptr<TWebSocketCustomConnection> connection = connectionClass(std::move(socket));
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
  connection->Loop = FLoop;
  // The 101 is the first item of the connection's queue: it leaves once the
  // connection has joined the registry, so every broadcast made from then on
  // follows it, and none made before the client hears its 101 passes it by.
  connection->StartSession(SwitchingProtocolsResponse(request.Key, protocol, extensions));
  return connection;
}

void TWebSocketServer::StoppingConnections() {
  std::vector<std::shared_ptr<TWebSocketCustomConnection>> open;
  {
    TConnectionsGuard guard(*this);
    for (const auto& connection : guard.Connections())
      if (auto ws = std::dynamic_pointer_cast<TWebSocketCustomConnection>(connection))
        open.push_back(std::move(ws));
  }
  for (const auto& connection : open) connection->GoAway();
  // The loop writes what the sockets did not take at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GoingAwayMs);
  while (std::chrono::steady_clock::now() < deadline &&
         std::any_of(open.begin(), open.end(), [](const auto& c) { return c->GoingAway(); }))
    SleepMs(10);
}

void TWebSocketServer::Joining(TCustomConnection& connection) {
  if (auto* ws = dynamic_cast<TWebSocketCustomConnection*>(&connection))
    ws->JoinedAfterBroadcast = FBroadcastsMade.load();
}

void TWebSocketServer::AfterAddConnection(TCustomConnection& connection) {
  // The client need not wait for the add event on the main thread: what it
  // sends is read only once its connection runs, after that event.
  if (auto* ws = dynamic_cast<TWebSocketCustomConnection*>(&connection)) ws->WriteQueued();
  TCustomServer::AfterAddConnection(connection);
}

}  // namespace mervane
