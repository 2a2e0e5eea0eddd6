// Figures of the WebSocket server on this machine: broadcast fan-out time to
// 1, 100 and 1000 clients (from BroadcastText until the last client has read
// the message), handshake admissions per second, and resident memory per idle
// connection. Server and clients run in this process over loopback.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident_memory.h"
#include "net/headless_main_thread.h"
#include "net/main_thread.h"
#include "websocket/frame_codec.h"
#include "websocket/my_websocket_server.h"

using namespace mervane;
using TClock = std::chrono::steady_clock;

namespace {

std::shared_ptr<THeadlessMainThread> Main;

void PumpFor(std::chrono::milliseconds ms) {
  auto until = TClock::now() + ms;
  while (TClock::now() < until) Main->ProcessEventsFor(std::chrono::milliseconds(1));
}

template <class F>
void PumpUntil(F done) {
  while (!done()) Main->ProcessEventsFor(std::chrono::milliseconds(1));
}

// Opens a WebSocket on a new client socket; false when the server refused.
bool Handshake(TTcpSocket& client, int port) {
  client.Connect("127.0.0.1", std::to_string(port));
  if (client.LastError() != 0) return false;
  client.SendString(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n");
  for (;;) {
    std::string line = client.RecvString(10000);
    if (client.LastError() != 0) return false;
    if (line.empty()) return true;
  }
}

bool ReadFrame(TTcpSocket& client, std::string& payload) {
  std::uint8_t b0, b1;
  if (client.RecvByte(b0, 10000) || client.RecvByte(b1, 10000)) return false;
  std::uint64_t length = b1 & 0x7F;
  if (int extended = ExtendedLengthBytes(static_cast<int>(length))) {
    std::string bytes;
    if (client.RecvBuffer(bytes, extended, 10000)) return false;
    length = DecodeBigEndian(bytes);
  }
  payload.clear();
  return client.RecvBuffer(payload, static_cast<std::int32_t>(length), 10000) == 0;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Broadcasts `messages` texts one at a time to every client and prints the
// median and 99th percentile of the time until the last client has it.
void FanOut(TWebSocketServer& server, std::vector<std::unique_ptr<TTcpSocket>>& clients,
            int messages) {
  const std::size_t readers = std::min<std::size_t>(clients.size(), 4);
  std::vector<std::vector<std::atomic<long long>>> done(messages);
  for (auto& row : done) row = std::vector<std::atomic<long long>>(readers);
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (std::size_t r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      std::string payload;
      for (int m = 0; m < messages; ++m) {
        for (std::size_t c = r; c < clients.size(); c += readers)
          if (!ReadFrame(*clients[c], payload)) failed = true;
        done[m][r] = TClock::now().time_since_epoch().count();
      }
    });
  }
  const std::string text = "Em-Marine[0B00] 123,45678";
  std::vector<double> micros;
  for (int m = 0; m < messages && !failed; ++m) {
    auto start = TClock::now();
    server.BroadcastText(text);
    PumpUntil([&] {
      return failed ||
             std::all_of(done[m].begin(), done[m].end(), [](auto& t) { return t.load() != 0; });
    });
    long long last = 0;
    for (auto& t : done[m]) last = std::max(last, t.load());
    micros.push_back(
        std::chrono::duration<double, std::micro>(TClock::duration(last) - start.time_since_epoch())
            .count());
  }
  for (auto& t : threads) t.join();
  if (failed) {
    std::printf("fan-out to %zu clients: a client lost the connection\n", clients.size());
    return;
  }
  std::printf("fan-out to %4zu clients: median %8.1f us, p99 %8.1f us (%d messages)\n",
              clients.size(), Percentile(micros, 0.5), Percentile(micros, 0.99), messages);
}

}  // namespace

int main() {
  Main = std::make_shared<THeadlessMainThread>();
  InstallMainThread(Main);
  auto server = std::make_shared<TMyWebSocketServer>("127.0.0.1", "0");
  std::atomic<int> open{0};
  // As the agent does: a handler on every new connection.
  server->OnAfterAddConnection = [&](TCustomServer&, TCustomConnection& c) {
    auto& ws = dynamic_cast<TWebSocketCustomConnection&>(c);
    ws.OnOpen = [&](TWebSocketCustomConnection&) { ++open; };
    ws.OnClose = [&](TWebSocketCustomConnection&, int, const std::string&, bool) { --open; };
  };
  server->Start();
  PumpUntil([&] { return server->ListeningPort() != 0; });
  const int port = server->ListeningPort();

  // Handshake admissions: one client after the other, each closed at once.
  {
    const int count = 500;
    std::atomic<bool> finished{false};
    std::atomic<int> admitted{0};
    auto start = TClock::now();
    std::thread client([&] {
      for (int i = 0; i < count; ++i) {
        TTcpSocket socket;
        if (Handshake(socket, port)) ++admitted;
      }
      finished = true;
    });
    PumpUntil([&] { return finished.load(); });
    client.join();
    double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    std::printf("handshake admissions: %d in %.2f s = %.0f per second\n", admitted.load(), seconds,
                admitted / seconds);
    PumpUntil([&] { return open.load() == 0; });
  }

  std::vector<std::unique_ptr<TTcpSocket>> clients;
  auto grow = [&](std::size_t n) {
    while (clients.size() < n) {
      auto socket = std::make_unique<TTcpSocket>();
      std::atomic<bool> ok{false}, finished{false};
      std::thread t([&] {
        ok = Handshake(*socket, port);
        finished = true;
      });
      PumpUntil([&] { return finished.load(); });
      t.join();
      if (!ok) {
        std::printf("could not open client %zu\n", clients.size() + 1);
        return false;
      }
      clients.push_back(std::move(socket));
    }
    PumpUntil([&] { return open.load() == static_cast<int>(n); });
    return true;
  };

  if (grow(1)) FanOut(*server, clients, 1000);
  if (grow(100)) FanOut(*server, clients, 500);
  PumpFor(std::chrono::milliseconds(500));
  std::size_t before = bench::ResidentBytes();
  if (grow(1000)) {
    PumpFor(std::chrono::milliseconds(500));
    std::size_t after = bench::ResidentBytes();
    std::printf(
        "resident memory per idle connection: %.1f KiB (%zu to %zu MiB for 900 more; "
        "includes the client's socket object)\n",
        static_cast<double>(after - before) / 900.0 / 1024.0, before >> 20, after >> 20);
    FanOut(*server, clients, 200);
  }

  clients.clear();
  auto done = server->Handle();
  server->StopThread();
  PumpUntil([&] { return done->Finished(); });
  return 0;
}
