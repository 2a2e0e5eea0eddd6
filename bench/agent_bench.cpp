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
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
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

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// What a /proc/<pid>/fd link names ("/dev/pts/3", "socket:[123]").
std::string LinkTarget(const std::string& link) {
  char buffer[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The agent's locale: C (ASCII, read as Windows-1252) unless a run sets a
// code page that goes through the system's converter.
std::vector<std::string> LocaleEnv = {"LC_ALL=C"};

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
                                  "XDG_STATE_HOME=" + stateHome, "PATH=/usr/bin:/bin"};
  env.insert(env.end(), LocaleEnv.begin(), LocaleEnv.end());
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
std::map<pid_t, double> ThreadCpuMs(pid_t pid);
std::string ThreadName(pid_t pid, pid_t tid, const std::string& device);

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
  std::map<pid_t, double> threadCpu;
  auto next = Clock::now();
  for (int line = 0; line < lines + 5; ++line) {
    const bool record = line >= 5;  // the first lines warm up
    if (line == 5) {
      agentCpu = ProcessCpuMs(agent.Pid);
      relayCpu = relay.CpuMs();
      threadCpu = ThreadCpuMs(agent.Pid);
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
  // Each hop's thread: what it spent per line (clock ticks, so only runs of a
  // few hundred lines say much).
  usleep(100000);  // every thread back asleep, where its wait tells what it is
  const std::string device = RealPath(agentSide.Reader->ReaderName());
  std::printf("  agent's CPU per line by thread:");
  for (const auto& [tid, ms] : ThreadCpuMs(agent.Pid)) {
    const double spent = ms - threadCpu[tid];
    if (spent > 0)
      std::printf(" %s %.3f ms;", ThreadName(agent.Pid, tid, device).c_str(), spent / lines);
  }
  std::printf("\n");
}

// Processor time, user and system, of a /proc stat file (a process's or a
// thread's); 0 when it cannot be read.
double StatCpuMs(const std::string& path) {
  std::ifstream stat(path);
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

std::map<pid_t, double> ThreadCpuMs(pid_t pid) {
  std::map<pid_t, double> result;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return result;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    result[std::atoi(entry->d_name)] = StatCpuMs(tasks + "/" + entry->d_name + "/stat");
  }
  closedir(dir);
  return result;
}

// main, the serial read thread (asleep in poll on the reader's device) or the
// loop (asleep in poll on a listening socket and more); another by its id.
std::string ThreadName(pid_t pid, pid_t tid, const std::string& device) {
  if (tid == pid) return "main";
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream syscall(base + "/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string address, count;
  syscall >> number >> address >> count;
  if (number == 7 || number == 271) {  // poll, ppoll
    std::vector<pollfd> fds(std::min<std::size_t>(std::stoull(count, nullptr, 16), 64));
    int mem = open((base + "/mem").c_str(), O_RDONLY);
    if (mem >= 0 && pread(mem, fds.data(), fds.size() * sizeof(pollfd),
                          static_cast<off_t>(std::stoull(address, nullptr, 16))) > 0) {
      std::vector<std::string> files;
      for (const pollfd& fd : fds)
        files.push_back(LinkTarget(base + "/fd/" + std::to_string(fd.fd)));
      if (std::find(files.begin(), files.end(), device) != files.end()) {
        close(mem);
        return "serial read";
      }
      for (const std::string& file : files)
        if (file.rfind("socket:", 0) == 0) {
          close(mem);
          return "loop";
        }
    }
    if (mem >= 0) close(mem);
  }
  return "thread " + std::to_string(tid);
}

// User and system time of a process so far, in milliseconds.
double ProcessCpuMs(pid_t pid) {
  return StatCpuMs("/proc/" + std::to_string(pid) + "/stat");
}

// What the relay's code-page hop costs a line with a converter opened for it
// and with one kept open (iconv, Windows-1251 as a Russian desk has it).
void ConverterCost() {
  const int rounds = 20000;
  std::string line = "Em-Marine[0A00] \xCA\xE0\xF0\xF2\xE0 123,45678";
  char out[256];
  auto convert = [&](iconv_t cd) {
    char* in = line.data();
    std::size_t inLeft = line.size(), outLeft = sizeof out;
    char* to = out;
    iconv(cd, &in, &inLeft, &to, &outLeft);
  };
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    convert(cd);
    iconv_close(cd);
  }
  const double opened = Ms(Clock::now() - t0) * 1000 / rounds;
  iconv_t kept = iconv_open("UTF-8", "CP1251");
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) convert(kept);
  const double reused = Ms(Clock::now() - t0) * 1000 / rounds;
  iconv_close(kept);
  std::printf("%-34s %7.2f us opened per line | %7.2f us kept open\n",
              "code page to UTF-8, one line", opened, reused);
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
  // A reader's code page that goes through the system's converter (iconv).
  // localedef answers 1 for mere warnings: whether the locale is there says.
  mkdir((home + "/locales").c_str(), 0700);
  [[maybe_unused]] int made = std::system(
      ("localedef -i ru_RU -f CP1251 '" + home + "/locales/ru_RU.CP1251' >/dev/null 2>&1").c_str());
  struct stat locale {};
  if (stat((home + "/locales/ru_RU.CP1251/LC_CTYPE").c_str(), &locale) == 0) {
    LocaleEnv = {"LOCPATH=" + home + "/locales", "LC_ALL=ru_RU.CP1251"};
    Relay(path, home, 100, lines, 10, home + "/state", ", 100/s, ru_RU.CP1251 locale");
    LocaleEnv = {"LC_ALL=C"};
  }
  std::ifstream log(home + "/state/VESTRA/mervane.log");
  std::string line;
  std::size_t logLines = 0;
  while (std::getline(log, line)) ++logLines;
  std::printf("log lines written in the last run and before: %zu\n", logLines);
  ConverterCost();
  MissingReader(path, home);
  std::string cleanup = "rm -rf '" + home + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
