#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"
#include "websocket/origin_questions.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TRawClient;
using TWebSocketStressTest = test::TServerFixture<>;

// Clients connect, talk and leave in a tight loop, each in its own way (stuck
// and slow ones among them), while the main thread broadcasts numbered
// messages; then the server stops under them. Every client that reads checks
// what it got: consecutive numbers, none missing, none out of order, however
// its neighbours behave. Run under the sanitizers this shows the races and
// lifetimes of the whole server.
TEST_F(TWebSocketStressTest, ClientsComeAndGoDuringBroadcastsAndAServerStop) {
  RecordWritten = true;
  std::atomic<bool> stopClients{false};
  std::atomic<int> sessions{0};
  std::atomic<long> checked{0};
  std::mutex problemsLock;
  std::vector<std::string> problems;
  // Reads up to frames messages (each waiting at most waitMs, pausing pauseMs
  // after each) and checks that their numbers follow one another.
  auto readInOrder = [&](TRawClient& client, int frames, int waitMs, int pauseMs) {
    long last = -1;
    for (int r = 0; r < frames && !stopClients; ++r) {
      std::uint8_t byte0 = 0;
      std::string payload;
      if (!client.ReadFrameNow(byte0, payload, waitMs) || byte0 != 0x81) return;
      long number = std::strtol(payload.c_str() + 5, nullptr, 10);  // "card N ..."
      if (last >= 0 && number != last + 1) {
        std::lock_guard<std::mutex> guard(problemsLock);
        problems.push_back(std::to_string(number) + " after " + std::to_string(last));
      }
      last = number;
      ++checked;
      if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  };
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; !stopClients; ++i) {
        TRawClient client;
        if ((t + i) % 7 == 6) {
          // Half a request, then nothing: for a while, and on the first
          // thread until the server stops.
          if (!client.Connect(Port)) continue;
          client.Socket.SendString("GET / HTTP/1.1\r\n");
          auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
          while (!stopClients && (t == 0 || std::chrono::steady_clock::now() < until) &&
                 client.ReadToEnd(50).empty() && client.Socket.LastError() == 10060) {
          }
          continue;
        }
        if (client.Open(Port).empty()) continue;
        ++sessions;
        switch ((t + i) % 7) {
          case 0:  // polite close
            client.SendFrame(0x89, "ping");
            client.SendFrame(0x81, "hello");
            client.SendFrame(0x88, std::string("\x03\xe8", 2));
            break;
          case 1:  // reads as fast as it can for a while, then drops the connection
            readInOrder(client, 200, 50, 0);
            break;
          case 2:  // protocol error: unmasked frame
            client.SendFrame(0x81, "unmasked", false);
            break;
          case 3:  // a ping storm, then gone
            for (int p = 0; p < 20; ++p) client.SendFrame(0x89, "p");
            break;
          case 4:  // stuck: never reads, its queue fills, then gone
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
          default:  // slow: takes a frame now and then
            readInOrder(client, 10, 50, 20);
            break;
        }
        client.Socket.CloseSocket();
      }
    });
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int broadcasts = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Now and then a large one, so queues fill for the clients that lag.
    ++broadcasts;
    std::string text = "card " + std::to_string(broadcasts) + " ";
    if (broadcasts % 8 == 0) text.resize(256 * 1024, 'c');
    Server->BroadcastText(text);
    Settle(1);
    if (Events.size() > 100000) Events.clear();
  }
  // Stop the server while the clients keep coming; it must not wait for the
  // stuck ones.
  auto done = Server->Handle();
  auto stopAt = std::chrono::steady_clock::now();
  Server->StopThread();
  while (!done->Finished()) {
    Server->BroadcastText("card " + std::to_string(++broadcasts) + " during stop");
    Settle(5);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5));
  stopClients = true;
  for (auto& c : clients) c.join();
  Server.reset();
  EXPECT_GT(sessions.load(), 10);
  EXPECT_GT(broadcasts, 10);
  EXPECT_GT(checked.load(), 100) << "the readers read next to nothing";
  EXPECT_TRUE(problems.empty()) << problems.size() << " out of order, first: " << problems.front();
  // Connections still winding down free themselves; give them time so that a
  // leak checker sees them gone.
  Settle(1500);
}

}  // namespace
}  // namespace mervane

namespace mervane {
namespace {

// A page opens and drops thousands of asking handshakes (new WebSocket(url);
// ws.close() in a loop, from 25 origins): waiting for the user's answer is
// bounded and ends when the client leaves, so a program, a listed page and
// /status are still answered, and at most the line of questions is asked.
TEST_F(TWebSocketStressTest, AFloodOfAbandonedAskingHandshakesCrowdsOutNobody) {
  auto questions = std::make_shared<TOriginQuestions>();
  std::atomic<int> asked{0};
  questions->OnNewQuestion = [&](const std::string&) { ++asked; };
  Restart([&](TMyWebSocketServer& s) { s.OnAskOrigin = AskThrough(questions); });
  TAdmissionRules rules;
  rules.Origins = ParseOriginSet("https://terna.example");
  Server->SetAdmissionRules(rules);

  const auto floodStart = std::chrono::steady_clock::now();
  for (int i = 0; i < 4100; ++i) {
    TTcpSocket abandoned;
    abandoned.Connect("127.0.0.1", std::to_string(Port));
    abandoned.SendString(TRawClient::Request(
        Port, "Origin: https://a" + std::to_string(i % 25) + ".evil.example\r\n"));
  }
  const auto floodEnd = std::chrono::steady_clock::now();

  using TMs = std::chrono::duration<double, std::milli>;
  // Each is answered as soon as the flood's admissions are through (at once
  // in a plain build; the bench measures how soon).
  auto opened = [&](const std::string& extra) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      TRawClient client;
      if (client.Open(Port, extra).rfind("HTTP/1.1 101 ", 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(opened(""));
  const auto programAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(opened("Origin: https://terna.example\r\n"));
  TRawClient status;
  ASSERT_TRUE(status.Connect(Port));
  status.Socket.SendString("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(status.ReadToEnd().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  std::printf("flood of 4,100 sent in %.0f ms; a program answered %.1f ms after it\n",
              TMs(floodEnd - floodStart).count(), TMs(programAt - floodEnd).count());

  EXPECT_LE(asked.load(), 6) << "one on screen and five in line at most";
  EXPECT_TRUE(PumpUntil([&] { return questions->Waiting() == 0; }, std::chrono::seconds(10)))
      << "handshakes still wait for clients that left";
}

}  // namespace
}  // namespace mervane
