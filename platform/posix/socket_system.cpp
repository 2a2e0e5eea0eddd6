// BSD sockets behind net/socket_system.h. Sockets are non-blocking; waits are
// poll() calls, so every blocking operation above has a time-out.
#include "net/socket_system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/bsd_sockets.h"

namespace mervane::socket_system {

namespace {

// errno as the Winsock number of the same condition, so that callers see one
// set of codes on every system.
int FromErrno(int e) {
  switch (e) {
    case 0:
      return 0;
    case EINTR:
      return ErrInterrupted;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return ErrInvalidArgument;
    case EMFILE:
    case ENFILE:
      return ErrTooManyFiles;
    case EAGAIN:
      return ErrWouldBlock;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return ErrNotSocket;
    case EMSGSIZE:
      return 10040;
    case EPROTONOSUPPORT:
      return 10043;
    case EOPNOTSUPP:
      return 10045;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return ErrAddressInUse;
    case EADDRNOTAVAIL:
      return ErrAddressNotAvailable;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ECONNABORTED:
      return ErrConnectionAborted;
    case ECONNRESET:
    case EPIPE:
      return ErrConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return ErrNoBuffers;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return ErrNotConnected;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return ErrTimedOut;
    case ECONNREFUSED:
      return ErrConnectionRefused;
    case EHOSTUNREACH:
      return 10065;
    default:
      return e;
  }
}

int LastErrno() {
  return FromErrno(errno);
}

int SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return LastErrno();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) < 0 ? LastErrno() : 0;
}

// Resolves address and port and offers the addresses to tryOne in turn until
// one succeeds (tryOne answers 0); otherwise the answer is the last failure.
template <class TTry>
int TryEachAddress(const std::string& address, const std::string& port, bool passive, TTry tryOne) {
  addrinfo hints = StreamHints(passive);
  addrinfo* list = nullptr;
  int rc = getaddrinfo(address.empty() ? nullptr : address.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return rc == EAI_SYSTEM ? LastErrno() : ErrHostNotFound;
  return TryInTurn(list, tryOne);
}

// Waits up to timeoutMs (negative: no limit) until fd is writable; ready
// tells whether it is. Errors and hang-ups count as writable: the next
// operation reports them.
int PollWritable(int fd, int timeoutMs, bool& ready) {
  ready = false;
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int rc = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc > 0) {
      if (p.revents & POLLNVAL) return ErrNotSocket;
      ready = true;
      return 0;
    }
    if (rc == 0) return 0;
    if (errno != EINTR) return LastErrno();
  }
}

}  // namespace

int CreateAndBind(const std::string& address, const std::string& port, bool useLinger,
                  int lingerSeconds, TSocketHandle& out) {
  out = InvalidSocket;
  return TryEachAddress(address, port, true, [&](const addrinfo& ai) {
    int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) return LastErrno();
    // A restarted agent must get its port back at once, not after TIME_WAIT;
    // on Linux this never lets two listeners share a port.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (useLinger) {
      linger l{1, lingerSeconds};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    int rc = bind(fd, ai.ai_addr, ai.ai_addrlen) == 0 ? SetNonBlocking(fd, true) : LastErrno();
    if (rc != 0) {
      ::close(fd);
      return rc;
    }
    out = fd;
    return 0;
  });
}

int Connect(const std::string& address, const std::string& port, int timeoutMs,
            TSocketHandle& out) {
  out = InvalidSocket;
  return TryEachAddress(address, port, false, [&](const addrinfo& ai) {
    int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) return LastErrno();
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
      int rc = LastErrno();
      if (errno == EINPROGRESS) {
        bool ready = false;
        rc = PollWritable(fd, timeoutMs, ready);
        if (rc == 0 && !ready) rc = ErrTimedOut;
        if (rc == 0) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          rc = FromErrno(err);
        }
      }
      if (rc != 0) {
        ::close(fd);
        return rc;
      }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = fd;
    return 0;
  });
}

int Listen(TSocketHandle socket) {
  const int fd = static_cast<int>(socket);
  // Linux copies these from the listening socket into every socket it
  // accepts, so a connection is set up once here instead of three calls per
  // client. The listener's own linger time has no other use: a listening
  // socket holds no data to wait for.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  linger off{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  int bound = SendBufferBound;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bound, sizeof bound);
  // The kernel clamps the backlog to its own maximum.
  return ::listen(fd, INT_MAX) == 0 ? 0 : LastErrno();
}

int Accept(TSocketHandle socket, TSocketHandle& out, bool configure) {
  out = InvalidSocket;
  for (;;) {
    int fd = accept4(static_cast<int>(socket), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      if (configure) ConfigureAccepted(fd);
      out = fd;
      return 0;
    }
    if (errno != EINTR) return LastErrno();
  }
}

void ConfigureAccepted(TSocketHandle /*socket*/) {
  // Inherited from the listening socket (Listen): no Nagle delay; a close
  // that never waits for its client, what is left going out in the
  // background; and a bounded send buffer, so what the kernel holds for a
  // client that reads nothing stays small (it would grow to megabytes, the
  // client's own receive buffer besides; the agent's lines are small).
}

int Receive(TSocketHandle socket, char* buffer, int size, int& got) {
  got = 0;
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0);
    if (n >= 0) {
      got = static_cast<int>(n);
      return 0;
    }
    if (errno != EINTR) return LastErrno();
  }
}

int Send(TSocketHandle socket, const char* buffer, int size, int& sent) {
  sent = 0;
  for (;;) {
    ssize_t n = ::send(static_cast<int>(socket), buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<int>(n);
      return 0;
    }
    if (errno != EINTR) return LastErrno();
  }
}

void ShutdownBoth(TSocketHandle socket) {
  if (socket != InvalidSocket) ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void Close(TSocketHandle socket, bool abortive) {
  if (socket == InvalidSocket) return;
  int fd = static_cast<int>(socket);
  if (abortive) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    ::shutdown(fd, SHUT_WR);
    // Drain what already waits, so the close does not turn into a reset.
    char buffer[4096];
    for (int i = 0; i < 256; ++i) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
    }
    // Let the linger time apply to the close itself.
    SetNonBlocking(fd, false);
  }
  ::close(fd);
}

void LocalAddress(TSocketHandle socket, std::string& address, int& port) {
  Describe<socklen_t>(getsockname, static_cast<int>(socket), address, port);
}

void PeerAddress(TSocketHandle socket, std::string& address, int& port) {
  Describe<socklen_t>(getpeername, static_cast<int>(socket), address, port);
}

std::string ErrorText(int code) {
  switch (code) {
    case 0:
      return "OK";
    case ErrConnectionReset:
      return "Connection reset by peer";
    case ErrTimedOut:
      return "Connection timed out";
    case ErrAddressInUse:
      return "Address already in use";
    case ErrAddressNotAvailable:
      return "Cannot assign requested address";
    case ErrNoBuffers:
      return "No buffer space available";
    case ErrHostNotFound:
      return "Host not found";
    case ErrNotSocket:
      return "Socket operation on non-socket";
    case ErrConnectionRefused:
      return "Connection refused";
    case ErrInvalidArgument:
      return "Invalid argument";
    case 10013:
      return "Permission denied";
    case ErrTooManyFiles:
      return "Too many open files";
    default:
      return "Socket error " + std::to_string(code);
  }
}

std::size_t HeldForPeer(TSocketHandle socket, bool /*full*/) {
  int held = 0;
  if (ioctl(static_cast<int>(socket), SIOCOUTQ, &held) != 0 || held < 0) return 0;
  return static_cast<std::size_t>(held);
}

int DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
    return -1;
  return static_cast<int>(limit.rlim_cur);
}

int RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    // An unlimited hard limit cannot be the soft one: the kernel's own
    // ceiling (fs.nr_open, 1048576 unless raised) is.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
    if (wanted > limit.rlim_cur) {
      limit.rlim_cur = wanted;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  return DescriptorLimit();
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

namespace {
// With no wake descriptor a wait lasts at most this long, so a stop or a
// queued frame is still seen soon.
constexpr int WakelessSliceMs = 100;
}  // namespace

TSocketWaiter::TSocketWaiter() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd >= 0) FWake = fd;
}

TSocketWaiter::~TSocketWaiter() {
  if (FWake != InvalidSocket) ::close(static_cast<int>(FWake));
}

void TSocketWaiter::Wake() {
  if (FWake == InvalidSocket) return;
  std::uint64_t one = 1;
  // A full counter already means "woken"; nothing is lost when this fails.
  ssize_t n = ::write(static_cast<int>(FWake), &one, sizeof one);
  (void)n;
}

int TSocketWaiter::Wait(TSocketHandle socket, bool forRead, bool forWrite, int timeoutMs,
                        unsigned& found) {
  found = 0;
  if (socket == InvalidSocket) return ErrNotSocket;
  pollfd p[2] = {{static_cast<int>(socket),
                  static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0)), 0},
                 {static_cast<int>(FWake), POLLIN, 0}};
  nfds_t count = FWake == InvalidSocket ? 1 : 2;
  if (FWake == InvalidSocket && (timeoutMs < 0 || timeoutMs > WakelessSliceMs))
    timeoutMs = WakelessSliceMs;
  for (;;) {
    int rc = poll(p, count, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return LastErrno();
    break;
  }
  if (p[0].revents & POLLNVAL) return ErrNotSocket;
  // Errors and hang-ups count as ready: the next operation reports them.
  if (forRead && (p[0].revents & (POLLIN | POLLERR | POLLHUP))) found |= WaitReadable;
  if (forWrite && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) found |= WaitWritable;
  if (count == 2 && (p[1].revents & POLLIN)) {
    std::uint64_t value = 0;
    ssize_t n = ::read(static_cast<int>(FWake), &value, sizeof value);
    (void)n;
    found |= WaitWoken;
  }
  return 0;
}

int TSocketWaiter::WaitMany(std::vector<TWatch>& watches, int timeoutMs, bool& woken) {
  woken = false;
  std::vector<pollfd> p;
  p.reserve(watches.size() + 1);
  for (TWatch& w : watches) {
    w.Found = 0;
    p.push_back({static_cast<int>(w.Socket),
                 static_cast<short>((w.Read ? POLLIN : 0) | (w.Write ? POLLOUT : 0)), 0});
  }
  if (FWake != InvalidSocket)
    p.push_back({static_cast<int>(FWake), POLLIN, 0});
  else if (timeoutMs < 0 || timeoutMs > WakelessSliceMs)
    timeoutMs = WakelessSliceMs;
  for (;;) {
    int rc = poll(p.data(), p.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return LastErrno();
    break;
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const short r = p[i].revents;
    const bool failed = r & (POLLERR | POLLHUP | POLLNVAL);
    if (watches[i].Read && (failed || (r & POLLIN))) watches[i].Found |= WaitReadable;
    if (watches[i].Write && (failed || (r & POLLOUT))) watches[i].Found |= WaitWritable;
  }
  if (FWake != InvalidSocket && (p.back().revents & POLLIN)) {
    std::uint64_t value = 0;
    ssize_t n = ::read(static_cast<int>(FWake), &value, sizeof value);
    (void)n;
    woken = true;
  }
  return 0;
}

}  // namespace mervane::socket_system
