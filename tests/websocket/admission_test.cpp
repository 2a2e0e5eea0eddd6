// Admission: handshakes run on each client's own thread with a deadline and a
// size bound, so no client can hold up another or the server's stop; the
// connection limit, the origin allow-list, and failures while admitting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"
#include "websocket/handshake.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TRawClient;
using TAdmissionTest = test::TServerFixture<>;
using TClock = std::chrono::steady_clock;

// True when the server closes the client's connection within timeoutMs
// without having sent anything.
bool ClosedSilently(TRawClient& client, int timeoutMs) {
  return client.ReadToEnd(timeoutMs).empty() && client.Socket.LastError() != 10060;
}

TEST_F(TAdmissionTest, SilentAndTricklingClientsDelayNobodyAndAreClosedAtTheDeadline) {
  Restart([](TMyWebSocketServer& s) { s.HandshakeTimeoutMs = 1500; });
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

  auto start = TClock::now();
  TRawClient client;
  EXPECT_FALSE(client.Open(Port).empty());
  EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(1000)) << "the 101 waited";

  EXPECT_TRUE(ClosedSilently(silent, 5000));
  EXPECT_TRUE(ClosedSilently(trickling, 5000));
  EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(4000));
  stop = true;
  trickle.join();
}

TEST_F(TAdmissionTest, StopEndsAHandshakeInProgressAtOnce) {
  TRawClient silent;
  ASSERT_TRUE(silent.Connect(Port));
  silent.Socket.SendString("GET / HTTP/1.1\r\n");
  Settle();
  auto done = Server->Handle();
  auto start = TClock::now();
  Server->StopThread();
  EXPECT_TRUE(PumpUntil([&] { return done->Finished(); }, std::chrono::seconds(5)));
  EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(1500));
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
  ASSERT_TRUE(over.Connect(Port));
  EXPECT_TRUE(ClosedSilently(over, 5000));
  handshaking.Socket.CloseSocket();
  EXPECT_TRUE(PumpUntil([&] {
    TRawClient later;
    return !later.Open(Port).empty();
  }));
}

TEST_F(TAdmissionTest, OriginsOnTheListAreAdmittedOthersGet403) {
  Server->SetAllowedOrigins("https://terna.example http://127.0.0.1:8080");
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n";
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
       }) {
    TRawClient client;
    ASSERT_TRUE(client.Connect(Port));
    client.Socket.SendString(TRawClient::Request(Port, c.Extra));
    if (c.Admitted)
      EXPECT_EQ(client.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u) << c.Extra;
    else
      EXPECT_EQ(client.ReadToEnd(2000), forbidden) << c.Extra;
  }
  // The list changes while the server runs; empty lets every origin in.
  Server->SetAllowedOrigins("");
  TRawClient any;
  EXPECT_FALSE(any.Open(Port, "Origin: https://evil.example\r\n").empty());
}

// A server whose admission of the first client fails as an allocation would.
class TFailingServer : public TMyWebSocketServer {
 public:
  using TMyWebSocketServer::TMyWebSocketServer;
  std::atomic<int> Admissions{0};

 protected:
  std::shared_ptr<TCustomConnection> CreateConnection(
      std::unique_ptr<TConnectionSocket>& socket) override {
    if (Admissions++ == 0) throw std::bad_alloc();
    return TMyWebSocketServer::CreateConnection(socket);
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
  EXPECT_TRUE(ClosedSilently(first, 5000));
  EXPECT_TRUE(PumpUntil([&] { return errors.size() == 1; }));
  EXPECT_EQ(errors, (std::vector<std::string>{"10055 127.0.0.1"}));
  TRawClient second;
  EXPECT_FALSE(second.Open(Port).empty());
}

}  // namespace
}  // namespace mervane
