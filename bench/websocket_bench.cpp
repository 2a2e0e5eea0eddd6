// Figures of the WebSocket server on this machine: broadcast fan-out time to
// 1, 100 and 1000 clients (from BroadcastText until the last client has read
// the message), beside the same for a minimal relay over the same clients and
// readers (the floor); the main thread's time inside one broadcast to 1000
// clients; handshake admissions per second; CPU and resident memory with 1000
// idle clients. Server and clients run in this process over loopback, so the
// memory figure includes the clients' sockets.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident_memory.h"
#include "bench/serial_cpu_time.h"
#ifndef _WIN32
#include <sys/resource.h>

#include "bench/minimal_relay.h"
#endif
#include "threads/headless_main_thread.h"
#include "threads/main_thread.h"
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

// The next message; the agent's pings on the way are answered, as every
// real client does.
bool ReadFrame(TTcpSocket& client, std::string& payload) {
  for (;;) {
    std::uint8_t b0, b1;
    if (client.RecvByte(b0, 10000) || client.RecvByte(b1, 10000)) return false;
    std::uint64_t length = b1 & 0x7F;
    if (int extended = ExtendedLengthBytes(static_cast<int>(length))) {
      std::string bytes;
      if (client.RecvBuffer(bytes, extended, 10000)) return false;
      length = DecodeBigEndian(bytes);
    }
    payload.clear();
    if (client.RecvBuffer(payload, static_cast<std::int32_t>(length), 10000) != 0) return false;
    if ((b0 & 0x0F) != OpPing) return true;
    // A pong masked with a zero key: the payload goes as it is.
    std::string pong = "\x8A";
    pong += static_cast<char>(0x80 | payload.size());
    pong += std::string(4, '\0') + payload;
    if (client.SendString(pong) != 0) return false;
  }
}

// Resident memory before, during and 10 s after count clients that each
// sent a head of size bytes without its end (within the bounds): what the
// loop gives back once they are gone.
void PartialHeads(int port, int count, std::size_t size) {
  const std::size_t before = bench::ResidentBytes();
  const std::string head = "GET / HTTP/1.1\r\nX-Pad: " + std::string(size - 25, 'a') + "\r\n";
  std::vector<std::unique_ptr<TTcpSocket>> clients;
  for (int i = 0; i < count; ++i) {
    auto client = std::make_unique<TTcpSocket>();
    client->Connect("127.0.0.1", std::to_string(port));
    if (client->LastError() != 0 || client->SendString(head) != 0) {
      std::printf("partial heads: client %d could not send\n", i + 1);
      return;
    }
    clients.push_back(std::move(client));
  }
  PumpFor(std::chrono::milliseconds(1000));
  const std::size_t during = bench::ResidentBytes();
  clients.clear();
  PumpFor(std::chrono::seconds(10));
  const std::size_t after = bench::ResidentBytes();
  std::printf(
      "%d partial heads of %zu bytes: resident %.1f MiB before, %.1f MiB with them, %.1f MiB 10 s "
      "after they were gone\n",
      count, head.size(), before / 1048576.0, during / 1048576.0, after / 1048576.0);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

struct TFigures {
  double Median = 0, P99 = 0, CallMedian = 0, CallP99 = 0;
  bool Failed = false;
};

// Broadcasts `messages` texts one at a time to every client and measures the
// time until the last client has each (median, p99) and the time inside the
// broadcast call itself.
template <class TBroadcast>
TFigures FanOut(TBroadcast broadcast, std::vector<std::unique_ptr<TTcpSocket>>& clients,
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
  std::vector<double> micros, calls;
  for (int m = 0; m < messages && !failed; ++m) {
    auto start = TClock::now();
    broadcast(text);
    calls.push_back(std::chrono::duration<double, std::micro>(TClock::now() - start).count());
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
  TFigures f;
  f.Failed = failed;
  if (failed) return f;
  f.Median = Percentile(micros, 0.5);
  f.P99 = Percentile(micros, 0.99);
  f.CallMedian = Percentile(calls, 0.5);
  f.CallP99 = Percentile(calls, 0.99);
  return f;
}

// Opens n clients on port (one after the other, pumping the main thread).
bool Grow(std::vector<std::unique_ptr<TTcpSocket>>& clients, std::size_t n, int port) {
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
  return true;
}

void RaiseFileLimit() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

}  // namespace

int main() {
  RaiseFileLimit();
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

  // Handshake admissions: one client after the other, each closed at once;
  // without and with the owner look-up the agent makes by default (at
  // accept, before the head is read).
  double perHandshake[2] = {0, 0};
  for (bool sameUser : {false, true}) {
    TAdmissionRules rules;
    rules.Origins = {"*"};
    rules.SameUser = sameUser;
    server->SetAdmissionRules(rules);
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
    std::printf("handshake admissions (same-user check %s): %d in %.2f s = %.0f per second\n",
                sameUser ? "on" : "off", admitted.load(), seconds, admitted / seconds);
    perHandshake[sameUser] = 1e6 * seconds / admitted;
    PumpUntil([&] { return open.load() == 0; });
  }
  std::printf("owner look-up at accept: %.1f us per handshake (%.1f us with it, %.1f without)\n",
              perHandshake[1] - perHandshake[0], perHandshake[1], perHandshake[0]);
  PartialHeads(port, 4000, 16000);

  std::vector<std::unique_ptr<TTcpSocket>> clients;
  auto grow = [&](std::size_t n) {
    if (!Grow(clients, n, port)) return false;
    PumpUntil([&] { return open.load() == static_cast<int>(n); });
    return true;
  };
#ifndef _WIN32
  bench::TMinimalRelay relay;
  std::vector<std::unique_ptr<TTcpSocket>> relayClients;
#endif
  auto agentBroadcast = [&](const std::string& text) { server->BroadcastText(text); };

  for (auto [n, messages] : {std::pair<std::size_t, int>{1, 1000}, {100, 500}, {1000, 200}}) {
    if (n == 1000) {
      // Idle first: what 1000 connected clients cost while nothing happens.
      std::size_t before = bench::ResidentBytes();
      if (!grow(n)) break;
      PumpFor(std::chrono::milliseconds(500));
      double cpu0 = bench::ProcessCpuMs();
      auto t0 = TClock::now();
      std::this_thread::sleep_for(std::chrono::seconds(5));
      double cpu = bench::ProcessCpuMs() - cpu0;
      double wall = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
      std::size_t after = bench::ResidentBytes();
      std::printf(
          "idle with %zu clients: CPU %.3f %% of a core (%.1f ms in %.1f s), resident %zu MiB "
          "(%.1f KiB per connection, clients' sockets included)\n",
          n, 100.0 * cpu / wall, cpu, wall / 1000.0, after >> 20,
          static_cast<double>(after - before) / 900.0 / 1024.0);
    }
    if (!grow(n)) break;
    TFigures agent = FanOut(agentBroadcast, clients, messages);
    if (agent.Failed) {
      std::printf("fan-out to %zu clients: a client lost the connection\n", n);
      break;
    }
    std::printf("fan-out to %4zu clients: agent median %8.1f us, p99 %8.1f us", n, agent.Median,
                agent.P99);
#ifndef _WIN32
    if (Grow(relayClients, n, relay.Port())) {
      while (relay.Clients() < n) PumpFor(std::chrono::milliseconds(1));
      TFigures floor =
          FanOut([&](const std::string& text) { relay.Broadcast(text); }, relayClients, messages);
      if (!floor.Failed)
        std::printf(" | minimal relay median %8.1f us, p99 %8.1f us | agent/relay %.2fx",
                    floor.Median, floor.P99, agent.Median / floor.Median);
    }
#endif
    std::printf(" (%d messages)\n", messages);
    if (n == 1000)
      std::printf("main thread inside BroadcastText to %zu clients: median %.1f us, p99 %.1f us\n",
                  n, agent.CallMedian, agent.CallP99);
  }

  clients.clear();
#ifndef _WIN32
  relayClients.clear();
#endif
  auto done = server->Handle();
  server->StopThread();
  PumpUntil([&] { return done->Finished(); });
  return 0;
}
