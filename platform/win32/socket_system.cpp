// Winsock behind net/socket_system.h. Sockets are non-blocking; waits are
// select() calls on one socket, so every blocking operation above has a
// time-out. Winsock's own error numbers are the interface's numbers.
#include "net/socket_system.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/bsd_sockets.h"
#include "platform/win32/wide_text.h"

namespace mervane::socket_system {

namespace {

void Startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

SOCKET S(TSocketHandle h) {
  return static_cast<SOCKET>(h);
}

int LastWsa() {
  return WSAGetLastError();
}

int SetNonBlocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &mode) == 0 ? 0 : LastWsa();
}

// Resolves address and port and offers the addresses to tryOne in turn until
// one succeeds (tryOne answers 0); otherwise the answer is the last failure.
template <class TTry>
int TryEachAddress(const std::string& address, const std::string& port, bool passive, TTry tryOne) {
  Startup();
  addrinfo hints = StreamHints(passive);
  addrinfo* list = nullptr;
  int rc = getaddrinfo(address.empty() ? nullptr : address.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return rc == EAI_NONAME ? ErrHostNotFound : rc;
  return TryInTurn(list, tryOne);
}

// One select() for a connecting socket, writable or failed: the number of
// sets it is in (0 on time-out) or SOCKET_ERROR; failed tells whether it is
// in the error set. A negative timeoutMs waits without limit.
int SelectWritable(SOCKET s, int timeoutMs, bool& failed) {
  fd_set set, errors;
  FD_ZERO(&set);
  FD_ZERO(&errors);
  FD_SET(s, &set);
  FD_SET(s, &errors);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  timeval* limit = timeoutMs < 0 ? nullptr : &tv;
  int n = select(0, nullptr, &set, &errors, limit);
  failed = n > 0 && FD_ISSET(s, &errors);
  return n;
}

}  // namespace

int CreateAndBind(const std::string& address, const std::string& port, bool useLinger,
                  int lingerSeconds, TSocketHandle& out) {
  out = InvalidSocket;
  return TryEachAddress(address, port, true, [&](const addrinfo& ai) {
    SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) return LastWsa();
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // No other program may take over the port while the agent listens.
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (useLinger) {
      linger l{1, static_cast<u_short>(lingerSeconds)};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    }
    int rc = bind(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0 ? SetNonBlocking(s, true)
                                                                       : LastWsa();
    if (rc != 0) {
      closesocket(s);
      return rc;
    }
    out = static_cast<TSocketHandle>(s);
    return 0;
  });
}

int Connect(const std::string& address, const std::string& port, int timeoutMs,
            TSocketHandle& out) {
  out = InvalidSocket;
  return TryEachAddress(address, port, false, [&](const addrinfo& ai) {
    SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) return LastWsa();
    SetNonBlocking(s, true);
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
      int rc = LastWsa();
      if (rc == WSAEWOULDBLOCK) {
        bool failed = false;
        int n = SelectWritable(s, timeoutMs, failed);
        if (n == 0) {
          rc = ErrTimedOut;
        } else if (n < 0) {
          rc = LastWsa();
        } else {
          int err = 0;
          int len = sizeof err;
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
          rc = failed && err == 0 ? ErrConnectionRefused : err;
        }
      }
      if (rc != 0) {
        closesocket(s);
        return rc;
      }
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    out = static_cast<TSocketHandle>(s);
    return 0;
  });
}

int Listen(TSocketHandle socket) {
  return ::listen(S(socket), SOMAXCONN) == 0 ? 0 : LastWsa();
}

int Accept(TSocketHandle socket, TSocketHandle& out, bool configure) {
  out = InvalidSocket;
  SOCKET s = ::accept(S(socket), nullptr, nullptr);
  if (s == INVALID_SOCKET) return LastWsa();
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  SetNonBlocking(s, true);
  if (configure) ConfigureAccepted(static_cast<TSocketHandle>(s));
  out = static_cast<TSocketHandle>(s);
  return 0;
}

void ConfigureAccepted(TSocketHandle socket) {
  const SOCKET s = S(socket);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // A connection's close never waits for its client (the listening socket's
  // linger time would be inherited): what is left goes out in the background.
  linger off{0, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
  // The system cannot say what it still holds for a client (HeldForPeer):
  // its send buffer is bounded instead of growing with the traffic.
  int bound = SendBufferBound;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bound), sizeof bound);
}

int Receive(TSocketHandle socket, char* buffer, int size, int& got) {
  got = 0;
  int n = ::recv(S(socket), buffer, size, 0);
  if (n == SOCKET_ERROR) return LastWsa();
  got = n;
  return 0;
}

int Send(TSocketHandle socket, const char* buffer, int size, int& sent) {
  sent = 0;
  int n = ::send(S(socket), buffer, size, 0);
  if (n == SOCKET_ERROR) return LastWsa();
  sent = n;
  return 0;
}

void ShutdownBoth(TSocketHandle socket) {
  if (socket != InvalidSocket) ::shutdown(S(socket), SD_BOTH);
}

void Close(TSocketHandle socket, bool abortive) {
  if (socket == InvalidSocket) return;
  SOCKET s = S(socket);
  if (abortive) {
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  } else {
    ::shutdown(s, SD_SEND);
    // Drain what already waits, so the close does not turn into a reset.
    char buffer[4096];
    for (int i = 0; i < 256; ++i) {
      int n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
    }
    // A non-blocking socket with a linger time would refuse to close.
    SetNonBlocking(s, false);
  }
  closesocket(s);
}

void LocalAddress(TSocketHandle socket, std::string& address, int& port) {
  Describe<int>(getsockname, S(socket), address, port);
}

void PeerAddress(TSocketHandle socket, std::string& address, int& port) {
  Describe<int>(getpeername, S(socket), address, port);
}

std::size_t HeldForPeer(TSocketHandle /*socket*/, bool full) {
  return full ? static_cast<std::size_t>(SendBufferBound) : 0;
}

int DescriptorLimit() {
  return -1;  // sockets are handles, bounded by memory alone
}

int RaiseDescriptorLimit() {
  return -1;
}

void ReturnFreeMemory() {
  // The Windows heap decommits what it frees by itself.
}

std::string ErrorText(int code) {
  if (code == 0) return "OK";
  std::string result = WindowsErrorText(static_cast<std::uint32_t>(code));
  return result.empty() ? "Socket error " + std::to_string(code) : result;
}

namespace {
// With no wake socket a wait lasts at most this long, so a stop or a queued
// frame is still seen soon.
constexpr int WakelessSliceMs = 100;
}  // namespace

// Winsock cannot wait on an event and a socket with select, so the wake is a
// loopback datagram socket connected to itself: Wake sends it one byte.
TSocketWaiter::TSocketWaiter() {
  Startup();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      SetNonBlocking(s, true) != 0) {
    closesocket(s);
    return;
  }
  FWake = static_cast<TSocketHandle>(s);
}

TSocketWaiter::~TSocketWaiter() {
  if (FWake != InvalidSocket) closesocket(S(FWake));
}

void TSocketWaiter::Wake() {
  if (FWake == InvalidSocket) return;
  char one = 1;
  // A full receive queue already means "woken"; nothing is lost when this fails.
  ::send(S(FWake), &one, 1, 0);
}

int TSocketWaiter::Wait(TSocketHandle socket, bool forRead, bool forWrite, int timeoutMs,
                        unsigned& found) {
  found = 0;
  if (socket == InvalidSocket) return ErrNotSocket;
  if (FWake == InvalidSocket && (timeoutMs < 0 || timeoutMs > WakelessSliceMs))
    timeoutMs = WakelessSliceMs;
  fd_set reads, writes, errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  if (forRead) FD_SET(S(socket), &reads);
  if (forWrite) FD_SET(S(socket), &writes);
  FD_SET(S(socket), &errors);
  if (FWake != InvalidSocket) FD_SET(S(FWake), &reads);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  int n = select(0, &reads, &writes, &errors, timeoutMs < 0 ? nullptr : &tv);
  if (n < 0) return LastWsa();
  if (n == 0) return 0;
  // Errors count as ready: the next operation reports them.
  bool failed = FD_ISSET(S(socket), &errors);
  if (forRead && (failed || FD_ISSET(S(socket), &reads))) found |= WaitReadable;
  if (forWrite && (failed || FD_ISSET(S(socket), &writes))) found |= WaitWritable;
  if (FWake != InvalidSocket && FD_ISSET(S(FWake), &reads)) {
    char buffer[64];
    while (::recv(S(FWake), buffer, sizeof buffer, 0) > 0) {
    }
    found |= WaitWoken;
  }
  return 0;
}

int TSocketWaiter::WaitMany(std::vector<TWatch>& watches, int timeoutMs, bool& woken) {
  woken = false;
  // WSAPoll, not select: select's sets hold 64 sockets unless redefined, and
  // the connection limit is far above that.
  std::vector<WSAPOLLFD> p;
  p.reserve(watches.size() + 1);
  for (TWatch& w : watches) {
    w.Found = 0;
    WSAPOLLFD entry{};
    entry.fd = S(w.Socket);
    entry.events = static_cast<SHORT>((w.Read ? POLLRDNORM : 0) | (w.Write ? POLLWRNORM : 0));
    p.push_back(entry);
  }
  if (FWake != InvalidSocket) {
    WSAPOLLFD entry{};
    entry.fd = S(FWake);
    entry.events = POLLRDNORM;
    p.push_back(entry);
  } else if (timeoutMs < 0 || timeoutMs > WakelessSliceMs) {
    timeoutMs = WakelessSliceMs;
  }
  if (p.empty()) {  // nothing to wait on: WSAPoll would refuse
    Sleep(static_cast<DWORD>(timeoutMs));
    return 0;
  }
  if (WSAPoll(p.data(), static_cast<ULONG>(p.size()), timeoutMs < 0 ? -1 : timeoutMs) ==
      SOCKET_ERROR)
    return LastWsa();
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const SHORT r = p[i].revents;
    const bool failed = r & (POLLERR | POLLHUP | POLLNVAL);
    if (watches[i].Read && (failed || (r & POLLRDNORM))) watches[i].Found |= WaitReadable;
    if (watches[i].Write && (failed || (r & POLLWRNORM))) watches[i].Found |= WaitWritable;
  }
  if (FWake != InvalidSocket && (p.back().revents & POLLRDNORM)) {
    char buffer[64];
    while (::recv(S(FWake), buffer, sizeof buffer, 0) > 0) {
    }
    woken = true;
  }
  return 0;
}

}  // namespace mervane::socket_system
