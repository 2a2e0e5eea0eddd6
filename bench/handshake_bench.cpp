// Handshakes of the real agent beside the floor (bench/handshake_floor.cpp),
// both started with setsid and measured with the same client in one run:
//  - one client after the other (connect, request, 101, close): wall time
//    per handshake and the server's processor time per handshake;
//  - eight clients at once: handshakes per second.
// The agent runs twice, with the same-user rule on and off. Rounds alternate
// between the three servers so that the machine's load falls on all alike.
// Usage: handshake_bench [path to mervane] [handshakes per round]
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel pick an unused loopback port, and getsockname reads back which one it
// chose. The socket is closed again so that a server can bind that number itself.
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

// Returns a connected blocking socket that the caller must close, or -1 when nothing accepts on
// the port. Spawn relies on that -1 to tell that a server is not listening yet.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Sends small segments at once, so that Nagle's delay does not end up in the measured time.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One handshake: true when the server answered 101.
bool Handshake(int port) {
  static const char request[] =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  int fd = Connect(port);
  if (fd < 0) return false;
  // sizeof counts the literal's terminating zero, which must not go out, hence the - 1. A short or
  // failed send makes ok false and skips the wait for an answer.
  bool ok = send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == sizeof request - 1;
  std::string answer;
  char buffer[1024];
  // The head may arrive in several pieces, so they are collected until the blank line. A close or
  // an error before it (got <= 0) counts as a failed handshake.
  while (ok && answer.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      ok = false;
    else
      answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  return ok && answer.rfind("HTTP/1.1 101", 0) == 0;
}

// Processor time of every thread of the process so far, from the scheduler.
double CpuUs(pid_t pid) {
  // Adds up the first field of each thread's schedstat, its running time in nanoseconds: 2,500,000
  // ns adds 2500 us. Only threads alive at the call are listed, and a process that cannot be read
  // gives 0.
  double total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
      double ns = 0;
      if (stat >> ns) total += ns / 1000.0;
    }
    closedir(dir);
  }
  return total;
}

// Owns one server process and collects its figures, one entry per measuring call. Copying is
// deleted because each copy's destructor would signal and wait for the same process.
struct TServer {
  explicit TServer(const char* name) : Name(name) {}
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;
  const char* Name;
  int Port = 0;
  pid_t Pid = -1;
  std::vector<double> WallUs, CpuUsEach, Rate;
  ~TServer() {
    // Pid stays -1 until a spawn succeeds, and kill(-1) would signal every process the user may
    // reach.
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
};

// Starts args[0] as a session leader and returns once it accepts connections. server.Port must be
// set before the call, since the wait connects to it. The child gets exactly env as its
// environment, so an empty list means none is inherited.
void Spawn(TServer& server, std::vector<std::string> args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn takes pointers to non-const characters, so the strings are copied; the copies must
  // outlive the call.
  std::vector<std::string> envCopy = env;
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&server.Pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data()) !=
      0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  auto t0 = Clock::now();
  // Tries every millisecond for up to ten seconds, so start-up time stays out of the figures.
  for (int fd; (fd = Connect(server.Port)) < 0; usleep(1000)) {
    if (Clock::now() - t0 > std::chrono::seconds(10)) {
      std::fprintf(stderr, "%s never listened on port %d\n", server.Name, server.Port);
      std::exit(1);
    }
  }
}

void StartAgent(TServer& server, const std::string& path, const std::string& home, bool sameUser) {
  std::string config = home + "/config", run = home + "/run", state = home + "/state";
  // Parents come before their children in the list, as mkdir creates one level at a time.
  for (const auto& d : {home, config, config + "/VESTRA", run, state}) mkdir(d.c_str(), 0700);
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before Spawn starts the agent.
  std::ofstream(config + "/VESTRA/Mervane.conf")
      << "websocket.ip=127.0.0.1\nwebsocket.port=" << server.Port
      << "\nwebsocket.sameuser=" << (sameUser ? 1 : 0) << "\n";
  Spawn(server, {path},
        {"XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + run, "XDG_STATE_HOME=" + state,
         "LC_ALL=C", "PATH=/usr/bin:/bin"});
}

// One client after the other.
void Sequential(TServer& server, int count) {
  // Processor time is read outside the wall-clock span, so walking /proc does not lengthen the
  // measured handshakes.
  double cpu0 = CpuUs(server.Pid);
  auto t0 = Clock::now();
  int ok = 0;
  for (int i = 0; i < count; ++i) ok += Handshake(server.Port);
  double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  if (ok != count)
    std::fprintf(stderr, "%s: %d of %d handshakes failed\n", server.Name, count - ok, count);
  // 2000 handshakes in 100,000 us give 50 us each. Failed ones stay in the divisor and are
  // reported above.
  server.WallUs.push_back(wall / count);
  server.CpuUsEach.push_back((CpuUs(server.Pid) - cpu0) / count);
}

// Eight clients at once, each doing its share one after the other.
void Concurrent(TServer& server, int count) {
  std::atomic<int> ok{0};
  auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < count / 8; ++i) ok += Handshake(server.Port);
    });
  for (auto& c : clients) c.join();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  server.Rate.push_back(ok / seconds);
}

// Takes a copy, so sorting leaves the caller's order alone. Five values give index 5 / 2 = 2, the
// middle one; an even number gives the upper of the two middle ones.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string agentPath = argc > 1 ? argv[1] : MERVANE_AGENT_PATH;
  const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char folder[] = "/tmp/mervane-handshake-XXXXXX";
  if (!mkdtemp(folder)) return 1;

  TServer floor("floor"), agentOff("agent, same-user rule off"),
      agentOn("agent, same-user rule on");
  floor.Port = FreePort();
  Spawn(floor, {MERVANE_FLOOR_PATH, std::to_string(floor.Port)}, {});
  agentOff.Port = FreePort();
  StartAgent(agentOff, agentPath, std::string(folder) + "/off", false);
  agentOn.Port = FreePort();
  // Each agent has its own home, so the two configurations, which differ in port and rule, do not
  // overwrite each other.
  StartAgent(agentOn, agentPath, std::string(folder) + "/on", true);

  TServer* servers[] = {&floor, &agentOff, &agentOn};
  for (TServer* s : servers) Sequential(*s, count / 4);  // warm up
  for (int round = 0; round < 5; ++round)
    for (TServer* s : servers) {
      Sequential(*s, count);
      Concurrent(*s, count);
    }

  std::printf("handshakes, %d per round, median of 5 rounds:\n", count);
  for (TServer* s : servers) {
    // Times and rates are divided by the floor's medians: 60 us against 50 us prints 1.20x. For
    // time a larger ratio is worse, for the rate a smaller one. The floor's own row shows 1.00x.
    std::printf(
        "  %-26s one after the other %6.1f us each (server CPU %5.1f us) = %.2fx floor;"
        " eight at once %6.0f/s = %.2fx floor's rate\n",
        s->Name, Median(s->WallUs), Median(s->CpuUsEach), Median(s->WallUs) / Median(floor.WallUs),
        Median(s->Rate), Median(s->Rate) / Median(floor.Rate));
  }
  // The targets are only printed for the reader to compare; the exit status does not depend on
  // them.
  std::printf(
      "targets: time within 1.3x (rule on) and 1.2x (rule off) of the floor; rate the same "
      "ratios\n");
  std::string clean = std::string("rm -rf ") + folder;
  return std::system(clean.c_str()) == 0 ? 0 : 1;
}
