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
    std::shared_ptr<TWebSocketCustomConnection> (*)(std::unique_ptr<TTcpSocket> socket);

template <class T>
TWebSocketConnectionClass ConnectionClass() {
  return [](std::unique_ptr<TTcpSocket> socket) -> std::shared_ptr<TWebSocketCustomConnection> {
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

  // Handshakes at once whose peer's owner could not be found while the
  // same-user rule applies (each is looked up again once its head is there,
  // and refused when it is still unknown); past these such a client is
  // closed at once. Set before Start.
  int UnknownOwnerBudget = 16;
  // Handshakes that may wait for the user's answer at once; past these the
  // next is refused unasked (TooManyWaiting). Set before Start.
  int MostAsking = 64;
  // Descriptors kept past every client for the agent's own work: the log,
  // the settings, the owner look-up, the reader, a later start's hand-over,
  // the desktop. The connections may take what the limit leaves after these,
  // the unknown owners' budget and the waits for the user
  // (ConnectionsAllowed).
  static constexpr int OwnDescriptors = 64;
  // The connections (handshakes included) the server takes once it listens:
  // MaxConnectionsCount, or less when the descriptor limit leaves less; -1:
  // no limit. Past it a new client is closed at once.
  int ConnectionsAllowed() const { return FAllowed.load(); }

  // Time limits, set before Start (tests shorten them).
  int GoingAwayMs = 1000;
  int HandshakeTimeoutMs = mervane::HandshakeTimeoutMsDefault;
  int SendStallTimeoutMs = TWebSocketCustomConnection::DefaultSendStallTimeoutMs;
  int PingIntervalMs = TWebSocketCustomConnection::DefaultPingIntervalMs;
  int PingTimeoutMs = TWebSocketCustomConnection::DefaultPingTimeoutMs;
  int FrameStallTimeoutMs = TWebSocketCustomConnection::DefaultFrameStallTimeoutMs;
  // Clients closed at accept are told through OnNotice at once and then at
  // most once in this long, counted.
  int NoticeIntervalMs = 60000;
  // Memory the loop frees is given back to the system this long after a
  // large release (1 MiB or more), so a flood's memory does not stay.
  int ReturnMemoryAfterMs = 1000;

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
  // A note for the log, raised on the loop; it only takes note, so it does
  // not wait for the main thread. Said of clients closed at accept (another
  // account's, with the same-user rule on: "Отклонено 4200 подключений
  // учётной записи uid 65534 (nobody)"; those whose owner could not be
  // found, with the reason; those past ConnectionsAllowed), the first at
  // once, then counted and said at most once per NoticeIntervalMs; and once
  // when accepting fails for want of descriptors, with the limit. Set before
  // Start.
  std::function<void(const std::string& text)> OnNotice;

 protected:
  void Execute() override;
  // Chooses the connection class and may change the answer (httpResult 101,
  // the protocol and the extensions); none refuses without a response. On
  // the loop.
  virtual TWebSocketConnectionClass SelectConnectionClass(
      TTcpSocket& socket, THeaderTable& headers, const std::string& resourceName,
      const std::string& host, const std::string& port, const std::string& origin,
      const std::string& cookie, int& httpResult, std::string& protocol, std::string& extensions);

 private:
  using TClock = std::chrono::steady_clock;
  using TItem = TSharedFrame;
  struct THandshake;
  using THandshakes = std::vector<std::unique_ptr<THandshake>>;
  using TServed = std::vector<std::shared_ptr<TWebSocketCustomConnection>>;

  // --- the loop (server_loop.cpp) ---
  // Binds and listens, telling the outcome; false when that failed.
  bool SetUp();
  // One turn: what others handed over, then a wait on every socket, then
  // the work it found.
  void Turn();
  void TakeInbox();
  void Take(TLoopMessage& message);
  void Accept();
  // What the stop does: handshakes end, open connections go away.
  void Stopping();
  // Ends a connection the loop serves; a failure resets its socket.
  void EndConnection(std::shared_ptr<TWebSocketCustomConnection> connection,
                     std::exception_ptr failure);
  // Gives the broadcast's frame to every open connection it is for.
  void SendToAll(const TBroadcastMessage& broadcast);
  // Runs event on the main thread unless the server is stopped by then.
  void Raise(std::function<void(TWebSocketServer& self)> event);
  // Tells OnSocketError about socket's last error.
  void ReportError(const TTcpSocket& socket);
  // What holds a descriptor now: connections and handshakes of the user's
  // (or of anybody, without the same-user rule), handshakes whose owner is
  // unknown, handshakes waiting for the user.
  struct TTaken {
    std::size_t Slots = 0;
    std::size_t UnknownOwners = 0;
    std::size_t Asking = 0;
  };
  TTaken Taken();
  // The loop's notes (OnNotice): what was closed at accept, counted by what
  // it says (key), told at once the first time, then once per interval.
  enum class TNoteKind { OtherAccount, UnknownOwner, PastTheCap };
  void Note(TNoteKind kind, const std::string& key, TClock::time_point now);
  void TellNotes(TClock::time_point now);
  std::string NoteText(TNoteKind kind, const std::string& key, std::size_t count) const;
  void Tell(const std::string& text);
  // Accepting failed for want of descriptors: said once.
  void TellOutOfDescriptors();
  // Drops the handshakes that are done, counting what they free.
  void DropDoneHandshakes(TClock::time_point now);
  // The loop freed about bytes: a large release gives memory back soon.
  void Released(std::size_t bytes, TClock::time_point now);
  void ReturnMemoryWhenDue(TClock::time_point now);

  // --- the handshake (websocket_server.cpp) ---
  // A handshake's turn with what its socket's wait found; also on time-outs.
  void StepHandshake(THandshake& handshake, unsigned found, TClock::time_point now);
  // The same, a failure closing and reporting this client only.
  void StepHandshakeSafely(THandshake& handshake, unsigned found, TClock::time_point now);
  void ReadHead(THandshake& handshake);
  void HeadComplete(THandshake& handshake);
  void Decided(THandshake& handshake, const TAdmissionDecision& decision);
  void Admitted(THandshake& handshake);
  void MainDecided(THandshake& handshake, const TVerdictMessage& verdict);
  void Join(THandshake& handshake);
  // The handshake ends with answer (a status answer, an error) written,
  // then its socket closes.
  void Answer(THandshake& handshake, std::string answer);
  void WriteAnswer(THandshake& handshake);
  // The admission rules with Loopback as the listening socket says.
  TAdmissionRules RulesNow() const;
  // Answers a plain GET /status (see StatusResponse); empty: no answer.
  // known: the peer's owner when it was looked up already.
  std::string StatusAnswer(TTcpSocket& socket, const THeaderTable& headers,
                           const TPeerOwner* known = nullptr);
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
  // What the inbox gave this turn, kept so that a turn allocates nothing.
  std::vector<TLoopMessage> FTaken;

  // The loop's own.
  std::unique_ptr<TTcpSocket> FSocket;
  bool FLoopback = false;
  TClock::time_point FAcceptPausedUntil{};
  THandshakes FHandshakes;
  TServed FServed;
  std::atomic<int> FAllowed{-1};
  // Holds an accepted handle until it is kept: its ends are read once, for
  // the owner look-up and the connection alike.
  TTcpSocket FOwnerProbe;
  // The notes counted since the last were told, and when the next are due
  // (max: none counted, nothing due).
  struct TNoteCount {
    TNoteKind Kind;
    std::string Key;
    std::size_t Count = 0;
  };
  std::vector<TNoteCount> FNotes;
  TClock::time_point FNotesDue = TClock::time_point::max();
  bool FToldOutOfDescriptors = false;
  // Freed since memory was last given back, and when it is given back next.
  std::size_t FReleased = 0;
  TClock::time_point FReturnMemoryAt = TClock::time_point::max();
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
