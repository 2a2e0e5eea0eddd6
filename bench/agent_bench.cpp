// Start-up and relay latency of the real Linux agent, run headless:
//  - from process start until its WebSocket port accepts connections;
//  - from the reader's last byte of a line until a client has the message,
//    with 1 and with 100 clients (first and last client's median, p99 over
//    every receipt, CPU per line), beside a minimal one-thread relay run in
//    the same process with a reader and clients of its own, line for line in
//    turn, and the ratio of the two;
//  - the same at 100 lines per second to 100 clients, with the log written to
//    a file and with a log whose folder cannot be made (nothing reaches a disk),
//    so the log's cost on the relay shows side by side.
//  - CPU time while the configured reader is missing (the agent waits for it).
// Usage: agent_bench [path to mervane] [lines per run]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/minimal_relay.h"
#include "tests/serial/pty_pair.h"
#include "tests/support/test_main_thread.h"
#include "tests/websocket/raw_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using mervane::test::TPtyPair;
using mervane::test::TRawClient;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t len = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  close(fd);
  return ntohs(address.sin_port);
}

struct TAgent {
  pid_t Pid = -1;
  ~TAgent() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
};

// Starts the agent with its own settings and runtime folder; answers the
// milliseconds until its port accepted a connection.
double Start(TAgent& agent, const std::string& path, const std::string& home, int port,
             const std::string& device, const std::string& stateHome) {
  std::string config = home + "/config", run = home + "/run";
  mkdir(config.c_str(), 0700);
  mkdir((config + "/VESTRA").c_str(), 0700);
  mkdir(run.c_str(), 0700);
  std::ofstream(config + "/VESTRA/Mervane.conf")
      << "websocket.ip=127.0.0.1\nwebsocket.port=" << port << "\ncomport.device=" << device
      << "\ncomport.baudrate=115200\n";
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + run,
                                  "XDG_STATE_HOME=" + stateHome, "LC_ALL=C", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Headless, the log's lines also go to standard error: not onto the figures.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  if (posix_spawn(&agent.Pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  while (!TRawClient().Connect(port)) {
    if (Clock::now() - t0 > std::chrono::seconds(10)) {
      std::fprintf(stderr, "the agent never listened\n");
      std::exit(1);
    }
    usleep(200);
  }
  return Ms(Clock::now() - t0);
}

void Report(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[std::min(values.size() - 1, size_t(q * values.size()))];
  };
  std::printf("%-34s n=%-6zu median %7.3f ms   p99 %7.3f ms   max %7.3f ms\n", what, values.size(),
              at(0.5), at(0.99), values.back());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}
double P99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(0.99 * values.size()))];
}

double ProcessCpuMs(pid_t pid);

// One side of the comparison: a card reader, clients, and what each line cost.
struct TSide {
  std::unique_ptr<TPtyPair> Reader;
  std::vector<std::unique_ptr<TRawClient>> Clients;
  std::vector<double> First, Last, All;
  // Writes one line and reads it on every client in turn; false when a
  // client got something else.
  bool Line(bool record) {
    auto t0 = Clock::now();
    Reader->Write("Em-Marine 123,45678\r\n");
    for (std::size_t i = 0; i < Clients.size(); ++i) {
      std::uint8_t byte0 = 0;
      std::string message;
      bool got = Clients[i]->ReadFrameNow(byte0, message, 5000);
      // A client that only reads is pinged after 30 s and dropped when it
      // does not answer: runs longer than that answer like a browser.
      while (got && byte0 == 0x89) {
        Clients[i]->SendFrame(0x8A, message);
        got = Clients[i]->ReadFrameNow(byte0, message, 5000);
      }
      double took = Ms(Clock::now() - t0);
      if (!got || byte0 != 0x81 || message != "123,45678") {
        std::fprintf(stderr, "client %zu got %s\n", i, got ? message.c_str() : "nothing");
        return false;
      }
      if (!record) continue;
      if (i == 0) First.push_back(took);
      if (i + 1 == Clients.size()) Last.push_back(took);
      All.push_back(took);
    }
    return true;
  }
};

std::unique_ptr<TPtyPair> NewReader() {
  std::string why;
  std::unique_ptr<TPtyPair> reader = TPtyPair::Create(why);
  if (!reader) {
    std::fprintf(stderr, "no card reader: %s\n", why.c_str());
    std::exit(1);
  }
  return reader;
}

void OpenClients(TSide& side, int port, int count) {
  for (int i = 0; i < count; ++i) {
    side.Clients.push_back(std::make_unique<TRawClient>());
    if (side.Clients.back()->Open(port).rfind("HTTP/1.1 101", 0) != 0) {
      std::fprintf(stderr, "client %d was refused\n", i);
      std::exit(1);
    }
  }
}

// The agent and the minimal relay (bench/minimal_relay.h, its reader read on
// its one thread) side by side in one run, line for line in turn, each with
// its own reader and clients. periodMs 0: the next line as soon as every
// client has the last one (and 2 ms).
void Relay(const std::string& path, const std::string& home, int clientsCount, int lines,
           int periodMs, const std::string& stateHome, const std::string& label) {
  TSide agentSide, relaySide;
  agentSide.Reader = NewReader();
  relaySide.Reader = NewReader();
  TAgent agent;
  int port = FreePort();
  Start(agent, path, home, port, agentSide.Reader->ReaderName(), stateHome);
  mervane::bench::TMinimalRelay relay(relaySide.Reader->ReaderName());
  OpenClients(agentSide, port, clientsCount);
  OpenClients(relaySide, relay.Port(), clientsCount);
  usleep(300000);  // the agent attaches its handlers to every connection

  double agentCpu = 0, relayCpu = 0;
  auto next = Clock::now();
  for (int line = 0; line < lines + 5; ++line) {
    const bool record = line >= 5;  // the first lines warm up
    if (line == 5) {
      agentCpu = ProcessCpuMs(agent.Pid);
      relayCpu = relay.CpuMs();
    }
    for (TSide* side : {&agentSide, &relaySide}) {
      if (periodMs > 0) {
        next += std::chrono::milliseconds(periodMs) / 2;
        std::this_thread::sleep_until(next);
      }
      if (!side->Line(record)) std::exit(1);
      if (periodMs == 0) usleep(2000);
    }
  }
  agentCpu = ProcessCpuMs(agent.Pid) - agentCpu;
  relayCpu = relay.CpuMs() - relayCpu;

  std::printf("relay latency, %d client(s)%s, %d lines (agent | minimal relay | ratio):\n",
              clientsCount, label.c_str(), lines);
  auto row = [](const char* what, double agentMs, double relayMs) {
    std::printf("  %-22s %7.3f ms | %7.3f ms | %5.2fx  (%+.3f ms)\n", what, agentMs, relayMs,
                relayMs > 0 ? agentMs / relayMs : 0.0, agentMs - relayMs);
  };
  if (clientsCount > 1) {
    row("first client, median", Median(agentSide.First), Median(relaySide.First));
    row("last client, median", Median(agentSide.Last), Median(relaySide.Last));
  } else {
    row("median", Median(agentSide.All), Median(relaySide.All));
  }
  row("p99, every receipt", P99(agentSide.All), P99(relaySide.All));
  std::printf("  %-22s %7.3f ms | %7.3f ms | %5.2fx\n", "CPU per line", agentCpu / lines,
              relayCpu / lines, relayCpu > 0 ? agentCpu / relayCpu : 0.0);
}

// User and system time of a process so far, in milliseconds.
double ProcessCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return double(user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

void MissingReader(const std::string& path, const std::string& home) {
  TAgent agent;
  Start(agent, path, home, FreePort(), home + "/no-such-reader", home + "/state");
  usleep(1000000);  // past the start-up and the first tries
  const int seconds = 10;
  double before = ProcessCpuMs(agent.Pid);
  usleep(seconds * 1000000);
  double used = ProcessCpuMs(agent.Pid) - before;
  std::printf("%-34s %7.2f ms CPU per second (over %d s)\n", "reader missing, agent waiting",
              used / seconds, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  mervane::test::TestMainThread();  // the raw client's waits ask for it
  std::string path = argc > 1 ? argv[1] : MERVANE_AGENT_PATH;
  int lines = argc > 2 ? std::atoi(argv[2]) : 200;
  char pattern[] = "/tmp/mervane-bench-XXXXXX";
  std::string home = mkdtemp(pattern);

  std::vector<double> starts;
  for (int i = 0; i < 10; ++i) {
    TAgent agent;
    starts.push_back(Start(agent, path, home + "", FreePort(), "", home + "/state"));
  }
  Report("start until the port accepts", starts);
  Relay(path, home, 1, lines, 0, home + "/state", "");
  Relay(path, home, 100, lines, 0, home + "/state", "");
  // A regular file stands where the log's folder would be made: no log file.
  std::ofstream(home + "/no-state");
  Relay(path, home, 100, lines, 10, home + "/no-state", ", 100/s, no log file");
  Relay(path, home, 100, lines, 10, home + "/state", ", 100/s, log file on");
  std::ifstream log(home + "/state/VESTRA/mervane.log");
  std::string line;
  std::size_t logLines = 0;
  while (std::getline(log, line)) ++logLines;
  std::printf("log lines written in the last run and before: %zu\n", logLines);
  MissingReader(path, home);
  std::string cleanup = "rm -rf '" + home + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
