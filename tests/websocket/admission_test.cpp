// Admission: handshakes are read on the server's loop with a deadline and a
// size bound, so no client can hold up another or the server's stop; the
// connection limit, the origin allow-list, and failures while admitting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"
#include "websocket/handshake.h"
#include "websocket/origin_questions.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

namespace mervane {
namespace {

using test::PumpUntil;
using test::TRawClient;
using TAdmissionTest = test::TServerFixture<>;

// True when the server closes the client's connection within timeoutMs
// without having sent anything.
bool ClosedSilently(TRawClient& client, int timeoutMs) {
  return client.ReadToEnd(timeoutMs).empty() && client.Socket.LastError() != 10060;
}

TEST_F(TAdmissionTest, SilentAndTricklingClientsDelayNobodyAndAreClosedAtTheDeadline) {
  Restart([](TMyWebSocketServer& s) { s.HandshakeTimeoutMs = 3000; });
  TRawClient silent, trickling;
  ASSERT_TRUE(silent.Connect(Port));
  silent.Socket.SendString("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(trickling.Connect(Port));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    trickling.Socket.SendString("GET / HTTP/1.1\r\n");
    // A header line every 100 ms: each alone would be within any per-line wait.
    while (!stop && trickling.Socket.SendString("X-Slow: 1\r\n") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  TRawClient client;
  EXPECT_FALSE(client.Open(Port).empty());
  // Answered while the silent client still waits for its deadline. (The
  // trickling one cannot be asked: its sends reset the socket's last error.)
  EXPECT_FALSE(ClosedSilently(silent, 50)) << "the 101 waited for the silent client";

  EXPECT_TRUE(ClosedSilently(silent, 10000));
  EXPECT_TRUE(ClosedSilently(trickling, 10000)) << "a line now and then kept it open";
  stop = true;
  trickle.join();
}

TEST_F(TAdmissionTest, StopEndsAHandshakeInProgressAtOnce) {
  TRawClient silent;
  ASSERT_TRUE(silent.Connect(Port));
  silent.Socket.SendString("GET / HTTP/1.1\r\n");
  Settle();
  auto done = Server->Handle();
  Server->StopThread();
  // Well within the deadline the handshake had left.
  EXPECT_TRUE(PumpUntil([&] { return done->Finished(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(ClosedSilently(silent, 2000));
  Server.reset();
}

TEST_F(TAdmissionTest, RequestHeadIsCutAt16KiB) {
  // Just below the bound a request still passes.
  std::string filler = "X-Fill: " + std::string(HandshakeMaxHeadSize - 400, 'f') + "\r\n";
  TRawClient fits;
  EXPECT_FALSE(fits.Open(Port, filler).empty());

  TRawClient flood;
  ASSERT_TRUE(flood.Connect(Port));
  flood.Socket.SendString(TRawClient::Request(Port).substr(0, 40));
  std::atomic<std::size_t> sent{0};
  std::thread flooder([&] {
    const std::string lines = [] {
      std::string s;
      for (int i = 0; i < 64; ++i) s += "X-Flood: " + std::string(50, 'x') + "\r\n";
      return s;
    }();
    while (sent < (64u << 20) && flood.Socket.SendString(lines) == 0) sent += lines.size();
  });
  EXPECT_TRUE(ClosedSilently(flood, 5000));
  flooder.join();
  EXPECT_LT(sent.load(), 16u << 20) << "the server kept taking header lines";

  TRawClient longLine;
  ASSERT_TRUE(longLine.Connect(Port));
  longLine.Socket.SendString("GET /" + std::string(HandshakeMaxHeadSize, 'a'));
  EXPECT_TRUE(ClosedSilently(longLine, 5000));
}

TEST_F(TAdmissionTest, ConnectionsPastTheLimitAreClosedAtAcceptHandshakesIncluded) {
  Restart([](TMyWebSocketServer& s) { s.MaxConnectionsCount = 2; });
  TRawClient open, handshaking, over;
  ASSERT_FALSE(open.Open(Port).empty());
  ASSERT_TRUE(handshaking.Connect(Port));  // counts while its handshake runs
  Settle();
  // The reset given at accept may reach the client before its own connect
  // call has finished setting up the socket: that too is a refusal.
  const bool connected = over.Connect(Port);
  EXPECT_TRUE(!connected || ClosedSilently(over, 5000));
  handshaking.Socket.CloseSocket();
  EXPECT_TRUE(PumpUntil([&] {
    TRawClient later;
    return !later.Open(Port).empty();
  }));
}

const std::string Forbidden = "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n";

// The usual request with its Host line replaced.
std::string RequestWithHost(int port, const std::string& host, const std::string& extra = "") {
  std::string request = TRawClient::Request(port, extra);
  const std::string usual = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request.replace(request.find(usual), usual.size(), host.empty() ? "" : "Host: " + host + "\r\n");
  return request;
}

bool Admitted(int port, const std::string& request) {
  TRawClient client;
  if (!client.Connect(port)) return false;
  client.Socket.SendString(request);
  std::string head = client.ReadHead();
  if (head.rfind("HTTP/1.1 101 ", 0) == 0) return true;
  EXPECT_EQ(head + client.ReadToEnd(2000), Forbidden);
  return false;
}

TEST_F(TAdmissionTest, ListedOriginsAreAdmittedOthersGet403WhenNobodyCanBeAsked) {
  TAdmissionRules rules;
  rules.Origins = ParseOriginSet("https://terna.example http://127.0.0.1:8080");
  Server->SetAdmissionRules(rules);
  struct TCase {
    std::string Extra;
    bool Admitted;
  };
  for (const TCase& c : {
           TCase{"Origin: https://terna.example\r\n", true},
           TCase{"Origin: HTTPS://TERNA.example:443\r\n", true},
           TCase{"Origin: http://127.0.0.1:8080\r\n", true},
           TCase{"", true},  // no Origin: a local program
           TCase{"Origin: https://evil.example\r\n", false},
           TCase{"Origin: http://127.0.0.1\r\n", false},
           TCase{"Origin: null\r\n", false},
       })
    EXPECT_EQ(Admitted(Port, TRawClient::Request(Port, c.Extra)), c.Admitted) << c.Extra;
  // Versions 7 and 8: either header decides, two that differ are refused.
  auto version8 = [&](const std::string& extra) {
    std::string request = TRawClient::Request(Port, extra);
    const std::string v13 = "Sec-WebSocket-Version: 13";
    return request.replace(request.find(v13), v13.size(), "Sec-WebSocket-Version: 8");
  };
  EXPECT_FALSE(Admitted(Port, version8("Origin: https://bad.example\r\n")));
  EXPECT_TRUE(Admitted(Port, version8("Sec-WebSocket-Origin: https://terna.example\r\n")));
  EXPECT_FALSE(Admitted(Port, version8("Sec-WebSocket-Origin: https://terna.example\r\n"
                                       "Origin: https://bad.example\r\n")));
  // The rules change while the server runs.
  rules.Origins = {"*"};
  Server->SetAdmissionRules(rules);
  EXPECT_TRUE(Admitted(Port, TRawClient::Request(Port, "Origin: https://evil.example\r\n")));
}

TEST_F(TAdmissionTest, HostMustNameLoopbackWhileListeningOnLoopback) {
  const std::string port = std::to_string(Port);
  for (const std::string& host :
       std::vector<std::string>{"localhost:" + port, "LOCALHOST", "127.0.0.1", "[::1]:" + port})
    EXPECT_TRUE(Admitted(Port, RequestWithHost(Port, host))) << host;
  // A page whose name was made to resolve to 127.0.0.1 (DNS rebinding).
  for (const std::string& host :
       std::vector<std::string>{"rebound.example:" + port, "127.0.0.2:" + port})
    EXPECT_FALSE(Admitted(Port, RequestWithHost(Port, host))) << host;
}

TEST_F(TAdmissionTest, TheHostCheckFollowsTheAddressTheSocketListensOn) {
  // The setting spelt in hex still listens on 127.0.0.1 only.
  Address = "0x7f000001";
  Restart({});
  ASSERT_EQ(Server->ListeningAddress(), "127.0.0.1");
  const std::string port = std::to_string(Port);
  EXPECT_TRUE(Admitted(Port, RequestWithHost(Port, "127.0.0.1:" + port)));
  EXPECT_FALSE(Admitted(Port, RequestWithHost(Port, "evil.test:" + port)));
  TRawClient status;
  ASSERT_TRUE(status.Connect(Port));
  status.Socket.SendString("GET /status HTTP/1.1\r\nHost: evil.test\r\n\r\n");
  EXPECT_EQ(status.ReadToEnd(5000), Forbidden);
}

TEST_F(TAdmissionTest,
       AnOriginAskedAboutWaitsForTheAnswerAndItsNextHandshakesWaitOnTheSameQuestion) {
  auto questions = std::make_shared<TOriginQuestions>();
  std::atomic<int> asked{0};
  questions->OnNewQuestion = [&](const std::string&) { ++asked; };
  Restart([&](TMyWebSocketServer& s) {
    s.OriginQuestionTimeoutMs = 1000;
    s.OnAskOrigin = AskThrough(questions);
  });
  TAdmissionRules rules;  // empty list: ask
  Server->SetAdmissionRules(rules);
  const std::string request = TRawClient::Request(Port, "Origin: https://new.example\r\n");

  // Nobody answers in time: 403, and the origin is not asked again for a
  // while: refused at once.
  EXPECT_FALSE(Admitted(Port, request));
  EXPECT_FALSE(questions->Open("https://new.example"));
  Server->OriginQuestionTimeoutMs = 20000;
  EXPECT_FALSE(Admitted(Port, request));
  EXPECT_EQ(asked, 1);

  // Two handshakes of another origin wait on one question; "Разрешить" lets
  // both in.
  const std::string other = TRawClient::Request(Port, "Origin: https://other.example\r\n");
  TRawClient first, second;
  ASSERT_TRUE(first.Connect(Port));
  ASSERT_TRUE(second.Connect(Port));
  first.Socket.SendString(other);
  second.Socket.SendString(other);
  EXPECT_TRUE(PumpUntil([&] { return questions->Waiting() == 2; }));
  questions->Answer("https://other.example", TOriginAnswer::Allowed);
  EXPECT_EQ(first.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
  EXPECT_EQ(second.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
  EXPECT_EQ(asked, 2);

  // The next question is refused.
  TRawClient third;
  ASSERT_TRUE(third.Connect(Port));
  third.Socket.SendString(other);
  EXPECT_TRUE(PumpUntil([&] { return questions->Open("https://other.example"); }));
  questions->Answer("https://other.example", TOriginAnswer::Refused);
  EXPECT_EQ(third.ReadToEnd(5000), Forbidden);
  EXPECT_EQ(asked, 3);

  // A client that leaves ends its own wait; the question stays for the user.
  const std::string thirdOrigin = TRawClient::Request(Port, "Origin: https://third.example\r\n");
  {
    TRawClient leaving;
    ASSERT_TRUE(leaving.Connect(Port));
    leaving.Socket.SendString(thirdOrigin);
    EXPECT_TRUE(PumpUntil([&] { return questions->Waiting() == 1; }));
  }
  EXPECT_TRUE(PumpUntil([&] { return questions->Waiting() == 0; }, std::chrono::seconds(2)));
  EXPECT_TRUE(questions->Open("https://third.example"));

  // A stop ends a wait for the answer at once.
  TRawClient waiting;
  ASSERT_TRUE(waiting.Connect(Port));
  waiting.Socket.SendString(thirdOrigin);
  EXPECT_TRUE(PumpUntil([&] { return questions->Waiting() == 1; }));
  auto done = Server->Handle();
  Server->StopThread();
  // Well within the deadline the handshake had left.
  EXPECT_TRUE(PumpUntil([&] { return done->Finished(); }, std::chrono::seconds(5)));
  Server.reset();
}

TEST_F(TAdmissionTest, TheUsersOwnProgramIsAdmittedWithTheSameUserCheckOn) {
  // This test program is the client: on Windows (and under Wine) a Windows
  // process of this session, on Linux a socket of this uid.
  TAdmissionRules rules;
  rules.SameUser = true;
  rules.Origins = {"*"};
  Server->SetAdmissionRules(rules);
  EXPECT_TRUE(Admitted(Port, TRawClient::Request(Port, "Origin: https://terna.example\r\n")));
  EXPECT_TRUE(Admitted(Port, TRawClient::Request(Port)));
}

// A client waiting for the user's answer may only leave: one that keeps
// sending meanwhile is dropped once it has sent more than any request holds,
// and its place in the wait is free again.
TEST_F(TAdmissionTest, AWaitingClientThatKeepsSendingIsDropped) {
  auto questions = std::make_shared<TOriginQuestions>();
  Restart([&](TMyWebSocketServer& s) { s.OnAskOrigin = AskThrough(questions); });
  Server->SetAdmissionRules(TAdmissionRules{});  // empty list: ask
  TRawClient client;
  ASSERT_TRUE(client.Connect(Port));
  client.Socket.SendString(TRawClient::Request(Port, "Origin: https://chatty.example\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return questions->Waiting() == 1; }));
  client.Socket.SendString(std::string(64 * 1024 + 1, 'x'));
  EXPECT_TRUE(PumpUntil([&] { return questions->Waiting() == 0; }, std::chrono::seconds(5)));
  EXPECT_TRUE(ClosedSilently(client, 5000));
}

#ifndef _WIN32
// With no descriptor left, accepting fails while the client stays in the
// backlog, so the listening socket keeps saying "ready": the loop pauses
// accepting after a failure instead of failing and reporting in a tight
// loop, and takes the client once descriptors are there again.
TEST_F(TAdmissionTest, AcceptingPausesAfterAFailureAndGoesOnLater) {
  int errors = 0;
  std::vector<std::string> notes;
  std::mutex notesLock;
  Restart([&](TMyWebSocketServer& s) {
    s.OnSocketError = [&](TCustomServer&, TTcpSocket&) { ++errors; };
    s.OnNotice = [&](const std::string& text) {
      std::lock_guard<std::mutex> guard(notesLock);
      notes.push_back(text);
    };
  });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The client's socket takes the lowest free descriptor; below the limit
  // none is left after it.
  int lowestFree = 0;
  while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  TRawClient client;
  const bool connected = client.Connect(Port);
  Settle(500);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  {
    // Told once, with the limit; not at every pause.
    std::lock_guard<std::mutex> guard(notesLock);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(
        notes[0].find("слишком много открытых файлов: предел " + std::to_string(lowestFree + 1)),
        std::string::npos)
        << notes[0];
  }
  EXPECT_EQ(errors, 0) << "not reported again as an error";
  client.Socket.SendString(TRawClient::Request(Port));
  EXPECT_EQ(client.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
}
#endif

// A server whose admission of the first client fails as an allocation would.
class TFailingServer : public TMyWebSocketServer {
 public:
  using TMyWebSocketServer::TMyWebSocketServer;
  std::atomic<int> Admissions{0};

 protected:
  TWebSocketConnectionClass SelectConnectionClass(TTcpSocket& socket, THeaderTable& headers,
                                                  const std::string& resourceName,
                                                  const std::string& host, const std::string& port,
                                                  const std::string& origin,
                                                  const std::string& cookie, int& httpResult,
                                                  std::string& protocol,
                                                  std::string& extensions) override {
    if (Admissions++ == 0) throw std::bad_alloc();
    return TMyWebSocketServer::SelectConnectionClass(socket, headers, resourceName, host, port,
                                                     origin, cookie, httpResult, protocol,
                                                     extensions);
  }
};
using TFailingAdmissionTest = test::TServerFixture<TFailingServer>;

TEST_F(TFailingAdmissionTest, ExceptionWhileAdmittingClosesThatClientReportsItAndAcceptingGoesOn) {
  std::vector<std::string> errors;
  Restart([&](TFailingServer& s) {
    s.OnSocketError = [&](TCustomServer&, TTcpSocket& socket) {
      errors.push_back(std::to_string(socket.LastError()) + " " + socket.PeerAddress());
    };
  });
  TRawClient first;
  ASSERT_TRUE(first.Connect(Port));
  first.Socket.SendString(TRawClient::Request(Port));
  EXPECT_TRUE(ClosedSilently(first, 5000));
  EXPECT_TRUE(PumpUntil([&] { return errors.size() == 1; }));
  EXPECT_EQ(errors, (std::vector<std::string>{"10055 127.0.0.1"}));
  TRawClient second;
  EXPECT_FALSE(second.Open(Port).empty());
}

}  // namespace
}  // namespace mervane
