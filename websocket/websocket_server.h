#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/custom_server.h"
#include "threads/event.h"
#include "websocket/admission.h"
#include "websocket/handshake.h"
#include "websocket/header_table.h"
#include "websocket/status_answer.h"
#include "websocket/websocket_connection.h"

namespace mervane {

// A connection class: makes a connection of some class from an accepted
// socket. ConnectionClass<T>() gives the one of T.
using TWebSocketConnectionClass =
    std::shared_ptr<TWebSocketCustomConnection> (*)(std::unique_ptr<TConnectionSocket> socket);

template <class T>
TWebSocketConnectionClass ConnectionClass() {
  return
      [](std::unique_ptr<TConnectionSocket> socket) -> std::shared_ptr<TWebSocketCustomConnection> {
        return std::make_shared<T>(std::move(socket));
      };
}

// The WebSocket server: a listener whose factory runs the opening handshake
// on the new connection's admission thread. Once open, every connection is
// served by the server's one loop thread (TConnectionLoop), so an idle
// connection costs no thread.
class TWebSocketServer : public TCustomServer {
 public:
  using TCustomServer::TCustomServer;
  ~TWebSocketServer() override;

  // Sends text as one text frame on every open connection. The frame is
  // encoded once and written at once, on the caller's thread, to every
  // connection with nothing waiting before it (one non-blocking send each);
  // what a socket does not take waits in that connection's queue for its own
  // thread. The caller never waits for a client. Frames keep their order.
  // Call it from one thread at a time (the main thread).
  void BroadcastText(const std::string& text, bool final = true, bool rsv1 = false,
                     bool rsv2 = false, bool rsv3 = false);

  // Who may connect (see DecideAdmission). Callable at any time from any
  // thread; later handshakes use the new rules. Until set: any page, any
  // user; Loopback is filled in from BindAddress.
  void SetAdmissionRules(TAdmissionRules rules);
  TAdmissionRules AdmissionRules() const;
  // How long a handshake waits for the user's answer about its origin.
  int OriginQuestionTimeoutMs = 60000;

  // The status answer's name and version, set before Start.
  std::string StatusName;
  std::string StatusVersion;
  // The reader's state for the status answer; callable from any thread.
  void SetReaderState(TReaderState state) { FReaderState.store(state); }
  // Whether somebody can answer OnAskOrigin's question now; when nobody can,
  // the status answer tells an origin that would be asked as refused, as its
  // handshake would be. Callable from any thread.
  void SetOriginsAskable(bool askable) { FOriginsAskable.store(askable); }

  // Time limits, set before Start (tests shorten them).
  int GoingAwayMs = 1000;
  int HandshakeTimeoutMs = mervane::HandshakeTimeoutMsDefault;
  int SendStallTimeoutMs = TWebSocketCustomConnection::DefaultSendStallTimeoutMs;
  int PingIntervalMs = TWebSocketCustomConnection::DefaultPingIntervalMs;
  int PingTimeoutMs = TWebSocketCustomConnection::DefaultPingTimeoutMs;
  int FrameStallTimeoutMs = TWebSocketCustomConnection::DefaultFrameStallTimeoutMs;

  void StopThread() override;

  // Raised on the main thread for every valid request, after
  // SelectConnectionClass; all values are copies.
  TEvent<void(TWebSocketServer& sender, TTcpSocket& socket, const THeaderTable& headers,
              const std::string& resourceName, const std::string& host, const std::string& port,
              const std::string& origin, const std::string& cookie, int httpResult,
              const std::string& protocol, const std::string& extensions)>
      OnHandshakeRequest;
  // Asks the user whether pages of origin (normalized) may connect, waiting
  // on the client's own thread at most timeoutMs or until stopping() says
  // the server is ending. Unset: nobody to ask. Set before Start.
  std::function<TOriginAnswer(const std::string& origin, int timeoutMs,
                              const std::function<bool()>& stopping)>
      OnAskOrigin;
  // Raised on the refused client's own thread before the 403 is sent; owner
  // is the peer's owner when it was looked up. Set before Start. It only
  // takes note (the log), so it does not wait for the main thread.
  std::function<void(TTcpSocket& socket, const TAdmissionRequest& request, TAdmissionReason reason,
                     const TPeerOwner& owner)>
      OnAdmissionRefused;

 protected:
  // Runs the loop beside the listener; the loop ends after the listener has
  // stopped the connections.
  void Execute() override;
  std::shared_ptr<TCustomConnection> CreateConnection(
      std::unique_ptr<TConnectionSocket>& socket) override;
  // Every open connection says "going away" (1001) before it is stopped;
  // waits until their close frames have left, at most GoingAwayMs in all.
  void StoppingConnections() override;
  // Notes the last broadcast made before the connection joined.
  void Joining(TCustomConnection& connection) override;
  // Sends the 101 the moment the connection has joined, then raises the add
  // event.
  void AfterAddConnection(TCustomConnection& connection) override;
  // Chooses the connection class and may change the answer (httpResult 101,
  // the protocol and the extensions); none refuses without a response.
  virtual TWebSocketConnectionClass SelectConnectionClass(
      TConnectionSocket& socket, THeaderTable& headers, const std::string& resourceName,
      const std::string& host, const std::string& port, const std::string& origin,
      const std::string& cookie, int& httpResult, std::string& protocol, std::string& extensions);

 private:
  // Answers a plain GET /status (see StatusResponse); the connection then ends.
  void AnswerStatus(TTcpSocket& socket, const THeaderTable& headers);
  // What admission does with a page of this origin ("-": none), as a word of
  // the status answer.
  std::string OriginDecision(const std::string& origin) const;

  // Gives frame to every open connection, then raises the written events of
  // those it left at once, in one call on the main thread.
  void SendToAll(const std::shared_ptr<const TEncodedFrame>& frame);

  // Runs the admission rules on a valid request; false when it was refused
  // (the 403 sent).
  bool Admit(TConnectionSocket& peer, const TUpgradeRequest& request, const std::string& host);

  mutable std::mutex FRulesLock;
  TAdmissionRules FRules = [] {
    TAdmissionRules rules;
    rules.Origins = {"*"};
    return rules;
  }();
  std::atomic<TReaderState> FReaderState{TReaderState::None};
  std::atomic<bool> FOriginsAskable{true};
  std::atomic<std::uint64_t> FBroadcastsMade{0};
  // Set before the listener starts, never changed after: admission threads
  // read it without a lock. None when its thread could not start.
  std::shared_ptr<TConnectionLoop> FLoop;
};

}  // namespace mervane
