// The rendezvous between copies of the program on Linux: a lock file decides
// which copy is first (the kernel drops the lock when a copy dies, so a crash
// never blocks the next start), and a Unix socket next to it carries a later
// copy's argument to the first one. Both live in a folder only this user can
// enter, and the first copy talks only to peers of its own user.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "app/instance_channel.h"
#include "threads/main_thread.h"
#include "threads/os_thread.h"

namespace mervane {

namespace {

// Request: argument count (8 bytes), text length (4 bytes), text.
// Answer: the result (8 bytes), 1 once the text was handled.
constexpr std::size_t MaxTextSize = 16 * 1024 * 1024;
constexpr int RequestPatienceMs = 5000;  // a peer that connects and says nothing

void PutLe(unsigned char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint64_t GetLe(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Waits until fd is ready for events, up to ms; false on time-out or error.
bool WaitFd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool ReadAll(int fd, void* buffer, std::size_t size, int ms) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    if (!WaitFd(fd, POLLIN, ms)) return false;
    ssize_t n = recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, std::size_t size) {
  const auto* in = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = send(fd, in, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the peer has closed its end (it sends nothing after its request).
bool PeerGone(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// A folder of this user's that nobody else can enter, created when missing.
bool PrivateFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// An open-file-description lock: tied to this copy's open lock file, released
// by the kernel when the copy ends in any way.
flock WholeFile(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

std::string ChannelFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/mervane";
  // No runtime folder: one of our own under /tmp, checked like any other.
  return "/tmp/mervane-" + std::to_string(getuid());
}

class TPosixInstanceChannel : public IInstanceChannel {
 public:
  ~TPosixInstanceChannel() override {
    StopReceiving();
    if (FListen >= 0) {
      close(FListen);
      // Still holding the lock, so no other copy has bound a socket here.
      unlink(SocketPath().c_str());
    }
    if (FLock >= 0) close(FLock);
  }

  bool OpenAsFirstCopy() override {
    FFolder = ChannelFolder();
    if (!PrivateFolder(FFolder)) return true;  // unreachable first copy
    FLock = open((FFolder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FLock < 0) return true;
    flock lock = WholeFile(F_WRLCK);
    if (fcntl(FLock, F_OFD_SETLK, &lock) != 0) {
      bool taken = errno == EAGAIN || errno == EACCES;
      close(FLock);
      FLock = -1;
      return !taken;
    }
    // First copy. A socket left by a copy that crashed is stale: replace it.
    std::string path = SocketPath();
    unlink(path.c_str());
    sockaddr_un address{};
    if (!FillAddress(address)) return true;
    FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) return true;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(FListen, 64) != 0) {
      close(FListen);
      FListen = -1;
    }
    // Later copies that connect now wait in the backlog until Publish.
    return true;
  }

  bool HandOver(std::uint64_t argumentCount, const std::string& text, std::string& why) override {
    sockaddr_un address{};
    FFolder = ChannelFolder();
    if (!FillAddress(address)) {
      why = "путь к работающей копии слишком длинный: " + SocketPath();
      return false;
    }
    if (text.size() > MaxTextSize) {
      why = "текст длиннее " + std::to_string(MaxTextSize) + " байт";
      return false;
    }
    int fd = -1;
    // The first copy may hold the lock but not yet listen (it is starting, or
    // a stale socket is still being replaced): keep trying for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HandOverReachMs);
    for (;;) {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        why = std::string("нет сокета для связи с работающей копией: ") + std::strerror(errno);
        return false;
      }
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      int error = errno;
      close(fd);
      fd = -1;
      if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) {
        why = "работающая копия недоступна (" + SocketPath() + "): " + std::strerror(error);
        return false;
      }
      if (!FirstCopyRuns()) {
        why = "работающая копия завершилась";
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        why = "работающая копия не стала доступна за " + std::to_string(HandOverReachMs / 1000) +
              " с";
        return false;
      }
      SleepMs(20);
    }
    bool ok = PeerIsThisUser(fd);
    if (!ok) why = "сокет работающей копии принадлежит другому пользователю";
    unsigned char header[12];
    PutLe(header, argumentCount, 8);
    PutLe(header + 8, text.size(), 4);
    if (ok && !(WriteAll(fd, header, sizeof header) && WriteAll(fd, text.data(), text.size()))) {
      ok = false;
      why = "работающая копия прервала связь";
    }
    unsigned char answer[8];
    if (ok && !ReadAll(fd, answer, sizeof answer, HandOverTakeMs)) {
      ok = false;
      why = "работающая копия не приняла текст за " + std::to_string(HandOverTakeMs / 1000) + " с";
    } else if (ok && GetLe(answer, 8) != 1) {
      ok = false;
      why = "работающая копия не приняла текст";
    }
    // Closing tells the running copy that nobody waits any more, so a text
    // given up on here is not sent after all.
    close(fd);
    return ok;
  }

  void InstallReceiver(std::function<void(const std::string& text)> receiver) override {
    FReceiver = std::move(receiver);
  }

  void Publish() override {
    if (FListen < 0 || FReceiving) return;
    if (pipe2(FWake, O_CLOEXEC) != 0) return;
    FReceiving = true;
    FStopped.store(false);
    FThread = std::thread([this] {
      Receive();
      FStopped.store(true);
    });
  }

 private:
  std::string SocketPath() const { return FFolder + "/instance.sock"; }

  // Whether some copy holds the lock, asked without taking it.
  bool FirstCopyRuns() const {
    int fd = open((FFolder + "/instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    flock lock = WholeFile(F_WRLCK);
    bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
  }

  bool FillAddress(sockaddr_un& address) const {
    std::string path = SocketPath();
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
  }

  void Receive() {
    for (;;) {
      pollfd p[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      int n = poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || p[1].revents) return;
      int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (PeerIsThisUser(fd)) Serve(fd);
      close(fd);
    }
  }

  void Serve(int fd) {
    unsigned char header[12];
    if (!ReadAll(fd, header, sizeof header, RequestPatienceMs)) return;
    std::size_t size = GetLe(header + 8, 4);
    if (size > MaxTextSize) return;
    std::string text(size, '\0');
    if (size > 0 && !ReadAll(fd, text.data(), size, RequestPatienceMs)) return;
    std::uint64_t result = 0;
    try {
      // The receiver is read and called on the main thread only, where it is
      // also installed and removed.
      MainThread()->RunOnMain([&] {
        // A sender that gave up waiting has been told the text was lost.
        if (!FReceiver || PeerGone(fd)) return;
        FReceiver(text);
        result = 1;
      });
    } catch (...) {
      // The receiver reports its own errors; the sender only learns that the
      // text was not handled.
    }
    unsigned char answer[8];
    PutLe(answer, result, 8);
    WriteAll(fd, answer, sizeof answer);
  }

  void StopReceiving() {
    if (!FReceiving) return;
    char byte = 1;
    while (write(FWake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // The receiver may be waiting for the main thread, which may be us.
    std::shared_ptr<IMainThread> main;
    try {
      main = MainThread();
    } catch (...) {
    }
    while (!FStopped.load()) {
      if (main && main->IsMainThread()) main->ProcessPendingEvents();
      SleepMs(2);
    }
    FThread.join();
    close(FWake[0]);
    close(FWake[1]);
    FReceiving = false;
  }

  std::string FFolder;
  int FLock = -1;
  int FListen = -1;
  int FWake[2] = {-1, -1};
  bool FReceiving = false;
  std::atomic<bool> FStopped{true};
  std::thread FThread;
  std::function<void(const std::string&)> FReceiver;
};

}  // namespace

std::unique_ptr<IInstanceChannel> CreateInstanceChannel() {
  return std::make_unique<TPosixInstanceChannel>();
}

}  // namespace mervane
