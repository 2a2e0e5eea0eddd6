/*
 * Runs a private pcscd for the tests as a child process, with its socket, log and reader
 * configuration in one temporary folder. Get makes the single object, whose constructor points the
 * client library at that socket, so it has to come before the first PC/SC call. Start then writes
 * the configuration, listens on the socket itself, hands it to the forked daemon and polls through
 * the ordinary client API until the reader is listed. Stop ends the child, after which Start may
 * run again with the same folder and ports.
 */
#include "tests/pcsc/pcscd_daemon.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "pcsc/pcsc_api.h"

namespace mervane::test {

namespace {

constexpr const char* Pcscd = "/usr/sbin/pcscd";
constexpr const char* VpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
// The daemon lists a configured reader well within this.
constexpr auto StartLimit = std::chrono::seconds(10);

// Two free TCP ports in a row on 127.0.0.1, for the driver's two slots.
int FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int first = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 lets the kernel choose; getsockname then tells which port it gave.
    bind(first, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(first, reinterpret_cast<sockaddr*>(&address), &size);
    const int port = ntohs(address.sin_port);
    int second = socket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = htons(static_cast<std::uint16_t>(port + 1));
    // Without the range check, port 65535 would wrap to 0 for the second socket, and that bind
    // would succeed on an unrelated port.
    const bool free =
        port < 65535 && bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(first);
    close(second);
    if (free) return port;
  }
  return 35963;
}

// Whether the daemon answers and lists reader (any, when null).
bool Lists(const char* reader) {
  const auto api = CreatePcscApi();
  std::vector<std::string> readers;
  // A failure here means only "not yet": Start keeps asking while the daemon comes up.
  if (api->EstablishContext() != IPcscApi::Success ||
      api->ListReaders(readers) != IPcscApi::Success)
    return false;
  return reader == nullptr || std::find(readers.begin(), readers.end(), reader) != readers.end();
}

}  // namespace

bool TPcscdDaemon::Installed() {
  return access(Pcscd, X_OK) == 0 && access(VpcdDriver, R_OK) == 0;
}

TPcscdDaemon& TPcscdDaemon::Get() {
  static TPcscdDaemon daemon;
  return daemon;
}

TPcscdDaemon::TPcscdDaemon() {
  char folder[] = "/tmp/mervane-pcscd-XXXXXX";
  FDir = mkdtemp(folder);
  std::filesystem::create_directory(FDir / "readers");
  FPort = FreePortPair();
  // Before the first call of the client library, which reads it once.
  setenv("PCSCLITE_CSOCK_NAME", (FDir / "pcscd.comm").c_str(), 1);
}

TPcscdDaemon::~TPcscdDaemon() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

void TPcscdDaemon::WriteConfig(bool withReader) {
  const auto file = FDir / "readers" / "vpcd";
  if (!withReader) {
    std::filesystem::remove(file);
    return;
  }
  std::ofstream config(file);
  config << "FRIENDLYNAME \"Virtual PCD\"\n"
         << "DEVICENAME /dev/null:" << FPort << "\n"
         << "LIBPATH " << VpcdDriver << "\n"
         << "CHANNELID " << FPort << "\n";
}

bool TPcscdDaemon::Start(std::string& why, bool withReader) {
  // A running daemon is left as it is, whatever withReader says, so changing between the two
  // setups needs a Stop first.
  if (Running()) return true;
  WriteConfig(withReader);
  const std::string socketPath = (FDir / "pcscd.comm").string();
  // bind fails on a path that exists, such as a socket file left from an earlier run.
  unlink(socketPath.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // Listening begins before the fork, so a client that connects before the daemon accepts is
  // queued instead of refused.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    why = "cannot listen on " + socketPath + ": " + std::strerror(errno);
    close(listener);
    return false;
  }
  const std::string log = (FDir / "pcscd.log").string();
  const std::string readers = (FDir / "readers").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test program that dies (a sanitizer's halt, a crash) takes its daemon
    // with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The daemon takes its listening socket as descriptor 3 (systemd's way).
    dup2(listener, 3);
    if (listener != 3) close(listener);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    setenv("LISTEN_FDS", "1", 1);
    // Taken in the child, since the pid has to be that of the process that reads it, and exec
    // keeps it.
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    execl(Pcscd, "pcscd", "--foreground", "--config", readers.c_str(), nullptr);
    // Unlike exit, this skips static destructors; the child's copy of the daemon object would
    // delete the folder the parent still uses.
    _exit(127);
  }
  // Only the child keeps the socket open, so once it ends, connections are refused rather than
  // left queued.
  close(listener);
  if (pid < 0) {
    why = std::string("cannot start pcscd: ") + std::strerror(errno);
    return false;
  }
  FPid = pid;
  FWithReader = withReader;
  const auto limit = std::chrono::steady_clock::now() + StartLimit;
  while (!Lists(withReader ? Slot0 : nullptr)) {
    // WNOHANG notices a child that has already ended, for example with 127 after a failed exec,
    // without waiting out the 10 seconds.
    if (std::chrono::steady_clock::now() > limit || waitpid(FPid, nullptr, WNOHANG) == FPid) {
      why = "pcscd did not list its virtual reader; its log is " + log;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void TPcscdDaemon::Stop() {
  if (!Running()) return;
  kill(FPid, SIGTERM);
  // Blocks until the child is gone and reaped, so a following Start does not meet the old process
  // on the same ports.
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

}  // namespace mervane::test
