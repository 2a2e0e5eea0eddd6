#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/custom_server.h"
#include "threads/event.h"
#include "websocket/admission.h"
#include "websocket/handshake.h"
#include "websocket/header_table.h"
#include "websocket/loop_link.h"
#include "websocket/origin_questions.h"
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

// The WebSocket server. Its one thread is a loop that owns every socket of
// the server from accept to close: the listening socket, each handshake as
// it is read (within its size and time bounds), admitted, and perhaps waits
// for the user's answer, and each open connection. Nothing else touches a
// socket: BroadcastText and a connection's senders on other threads hand
// their frames to the loop and wake it. Every event reaches the main thread
// posted, in order for each connection; the loop never waits for the main
// thread or for a question. A client costs a socket and a little memory,
// never a thread.
class TWebSocketServer : public TCustomServer {
 public:
  TWebSocketServer(std::string bindAddress, std::string bindPort);
  ~TWebSocketServer() override;

  // Sends text as one text frame on every open connection. The frame is
  // encoded once here and handed to the loop, which writes it to every
  // connection open when it gets there; the caller never waits for a client
  // and touches no socket. Frames keep their order. Call it from one thread
  // at a time (the main thread).
  void BroadcastText(const std::string& text, bool final = true, bool rsv1 = false,
                     bool rsv2 = false, bool rsv3 = false);
  // Sends chosen as one text frame on every open connection whose
  // subprotocol is protocol, and others on every other one; each encoded
  // once, in order with BroadcastText's. An empty text is sent to nobody.
  void BroadcastByProtocol(const std::string& protocol, const std::string& chosen,
                           const std::string& others);

  // Who may connect (see DecideAdmission). Callable at any time from any
  // thread; later handshakes use the new rules. Until set: any page, any
  // user; Loopback follows the address the socket listens on.
  void SetAdmissionRules(TAdmissionRules rules);
  TAdmissionRules AdmissionRules() const;
  // How long a handshake waits for the user's answer about its origin; any
  // thread, any time.
  std::atomic<int> OriginQuestionTimeoutMs{60000};

  // The status answer's name and version, set before Start.
  std::string StatusName;
  std::string StatusVersion;
  // The reader's state for the status answer; callable from any thread.
  void SetReaderState(TReaderState state) { FReaderState.store(state); }
  // Every reader set, for the full status answer (a page that may connect);
  // callable from any thread.
  void SetReaders(std::vector<TReaderStatus> readers);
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

  // Asks the loop to end; returns at once. Every open connection is told
  // "going away" (1001) and closed, each handshake in progress ends at once;
  // no event is raised from then on.
  void StopThread() override;

  // Raised on the main thread for every valid request, after
  // SelectConnectionClass; all values are copies (socket holds the
  // addresses and no handle). Set before Start.
  TEvent<void(TWebSocketServer& sender, TTcpSocket& socket, const THeaderTable& headers,
              const std::string& resourceName, const std::string& host, const std::string& port,
              const std::string& origin, const std::string& cookie, int httpResult,
              const std::string& protocol, const std::string& extensions)>
      OnHandshakeRequest;
  // Puts to the user the question whether pages of origin (normalized) may
  // connect, without waiting: returns the answer when there is one now (a
  // bound reached, a quiet origin), else NotAsked, sets leave, and later
  // calls answered once from any thread. The loop calls leave when the
  // handshake stops waiting first (its client left, the server stops).
  // Unset: nobody to ask. Set before Start.
  using TAskOrigin = std::function<TOriginAnswer(const std::string& origin, int timeoutMs,
                                                 std::function<void(TOriginAnswer answer)> answered,
                                                 std::function<void()>& leave)>;
  TAskOrigin OnAskOrigin;
  // Raised on the loop before the 403 is sent; owner is the peer's owner
  // when it was looked up. Set before Start. It only takes note (the log),
  // so it does not wait for the main thread.
  std::function<void(TTcpSocket& socket, const TAdmissionRequest& request, TAdmissionReason reason,
                     const TPeerOwner& owner)>
      OnAdmissionRefused;

 protected:
  void Execute() override;
  // Chooses the connection class and may change the answer (httpResult 101,
  // the protocol and the extensions); none refuses without a response. On
  // the loop.
  virtual TWebSocketConnectionClass SelectConnectionClass(
      TConnectionSocket& socket, THeaderTable& headers, const std::string& resourceName,
      const std::string& host, const std::string& port, const std::string& origin,
      const std::string& cookie, int& httpResult, std::string& protocol, std::string& extensions);

 private:
  using TClock = std::chrono::steady_clock;
  using TItem = std::shared_ptr<const TEncodedFrame>;
  // A broadcast handed to the loop: Frame for every open connection, or,
  // with a Protocol, for those that did not choose it and Chosen for those
  // that did. A null frame goes to nobody.
  struct TBroadcast {
    TItem Frame;
    std::string Protocol;
    TItem Chosen;
  };
  struct THandshake;
  using THandshakes = std::vector<std::unique_ptr<THandshake>>;
  using TServed = std::vector<std::shared_ptr<TWebSocketCustomConnection>>;
  // What the main thread decided about a connection (OnBeforeAddConnection).
  struct TVerdict {
    std::uint64_t Id = 0;
    bool CanAdd = true;
    std::exception_ptr Failure;
  };

  // --- the loop (server_loop.cpp) ---
  // Binds and listens, telling the outcome; false when that failed.
  bool SetUp();
  // One turn: what others handed over, then a wait on every socket, then
  // the work it found.
  void Turn();
  void TakeInbox();
  void Accept();
  // What the stop does: handshakes end, open connections go away.
  void Stopping();
  // Ends a connection the loop serves; failure is kept as its thread's.
  void EndConnection(std::shared_ptr<TWebSocketCustomConnection> connection,
                     std::exception_ptr failure);
  // Gives the broadcast's frame to every open connection it is for.
  void SendToAll(const TBroadcast& broadcast);
  void Hand(TBroadcast broadcast);
  // Runs event on the main thread unless the server is stopped by then.
  void Raise(std::function<void(TWebSocketServer& self)> event);
  // Tells OnSocketError about socket's last error.
  void ReportError(const TTcpSocket& socket);
  // Handshakes in progress that hold one of the connection slots.
  std::size_t SlotsTaken();

  // --- the handshake (websocket_server.cpp) ---
  // A handshake's turn with what its socket's wait found; also on time-outs.
  void StepHandshake(THandshake& handshake, unsigned found, TClock::time_point now);
  // The same, a failure closing and reporting this client only.
  void StepHandshakeSafely(THandshake& handshake, unsigned found, TClock::time_point now);
  void ReadHead(THandshake& handshake);
  void HeadComplete(THandshake& handshake);
  void Decided(THandshake& handshake, const TAdmissionDecision& decision);
  void Admitted(THandshake& handshake);
  void MainDecided(THandshake& handshake, const TVerdict& verdict);
  void Join(THandshake& handshake);
  // The handshake ends with answer (a status answer, an error) written,
  // then its socket closes.
  void Answer(THandshake& handshake, std::string answer);
  void WriteAnswer(THandshake& handshake);
  // The admission rules with Loopback as the listening socket says.
  TAdmissionRules RulesNow() const;
  // Answers a plain GET /status (see StatusResponse); empty: no answer.
  std::string StatusAnswer(TTcpSocket& socket, const THeaderTable& headers);
  // What admission does with a page of this origin ("-": none), as a word of
  // the status answer.
  std::string OriginDecision(const std::string& origin) const;

  mutable std::mutex FRulesLock;
  TAdmissionRules FRules = [] {
    TAdmissionRules rules;
    rules.Origins = {"*"};
    return rules;
  }();
  std::atomic<TReaderState> FReaderState{TReaderState::None};
  mutable std::mutex FReadersLock;
  std::vector<TReaderStatus> FReaders;
  std::atomic<bool> FOriginsAskable{true};

  const std::shared_ptr<TLoopLink> FLink;
  // Handed to the loop from other threads, under FInboxLock.
  std::mutex FInboxLock;
  std::vector<TBroadcast> FBroadcasts;
  std::vector<TVerdict> FVerdicts;
  std::vector<std::pair<std::uint64_t, TOriginAnswer>> FAnswers;

  // The loop's own.
  std::unique_ptr<TTcpSocket> FSocket;
  bool FLoopback = false;
  TClock::time_point FAcceptPausedUntil{};
  THandshakes FHandshakes;
  TServed FServed;
  std::uint64_t FLastHandshakeId = 0;
  // A turn's work lists, kept so that a turn allocates nothing.
  std::vector<socket_system::TSocketWaiter::TWatch> FWatches;
  std::vector<std::size_t> FHandshakeWatch;
  std::vector<std::size_t> FConnectionWatch;
  std::vector<TWebSocketCustomConnection::TInterest> FInterests;
};

// An OnAskOrigin that puts the questions to questions.
TWebSocketServer::TAskOrigin AskThrough(std::shared_ptr<TOriginQuestions> questions);

}  // namespace mervane
