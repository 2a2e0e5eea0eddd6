#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TRawClient;
using TWebSocketStressTest = test::TServerFixture<>;

// Clients connect, talk and leave in a tight loop, each in its own way, while
// the main thread broadcasts; then the server stops under them. Run under the
// sanitizers this shows the races and lifetimes of the whole server.
TEST_F(TWebSocketStressTest, ClientsComeAndGoDuringBroadcastsAndAServerStop) {
  RecordWritten = true;
  std::atomic<bool> stopClients{false};
  std::atomic<int> sessions{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; !stopClients; ++i) {
        TRawClient client;
        if (client.Open(Port).empty()) continue;
        ++sessions;
        switch ((t + i) % 4) {
          case 0:  // polite close
            client.SendFrame(0x89, "ping");
            client.SendFrame(0x81, "hello");
            client.SendFrame(0x88, std::string("\x03\xe8", 2));
            break;
          case 1: {  // drops the connection after reading a little
            std::uint8_t byte0;
            std::string payload;
            client.ReadFrameNow(byte0, payload, 50);
            break;
          }
          case 2:  // protocol error: unmasked frame
            client.SendFrame(0x81, "unmasked", false);
            break;
          default:  // a ping storm, then gone
            for (int p = 0; p < 20; ++p) client.SendFrame(0x89, "p");
            break;
        }
        client.Socket.CloseSocket();
      }
    });
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int broadcasts = 0;
  while (std::chrono::steady_clock::now() < until) {
    Server->BroadcastText("card " + std::to_string(++broadcasts));
    Settle(1);
    if (Events.size() > 100000) Events.clear();
  }
  // Stop the server while the clients keep coming.
  auto done = Server->Handle();
  Server->StopThread();
  while (!done->Finished()) {
    Server->BroadcastText("during stop");
    Settle(5);
  }
  stopClients = true;
  for (auto& c : clients) c.join();
  Server.reset();
  EXPECT_GT(sessions.load(), 10);
  EXPECT_GT(broadcasts, 10);
  // Connections still winding down free themselves; give them time so that a
  // leak checker sees them gone.
  Settle(1500);
}

}  // namespace
}  // namespace mervane
