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

// Resolves Address and Port and offers the addresses to Try in turn until one
// succeeds (Try answers 0); otherwise the answer is the last failure.
template <class TTry>
int TryEachAddress(const std::string& Address, const std::string& Port, bool Passive, TTry Try) {
  Startup();
  addrinfo hints = StreamHints(Passive);
  addrinfo* list = nullptr;
  int rc = getaddrinfo(Address.empty() ? nullptr : Address.c_str(), Port.c_str(), &hints, &list);
  if (rc != 0) return rc == EAI_NONAME ? ErrHostNotFound : rc;
  return TryInTurn(list, Try);
}

// One select() on one socket for reading or writing, its error set included:
// the number of sets it is in (0 on time-out) or SOCKET_ERROR; Failed tells
// whether it is in the error set. A negative TimeoutMs waits without limit.
int SelectOne(SOCKET s, bool ForWrite, int TimeoutMs, bool& Failed) {
  fd_set set, errors;
  FD_ZERO(&set);
  FD_ZERO(&errors);
  FD_SET(s, &set);
  FD_SET(s, &errors);
  timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
  timeval* limit = TimeoutMs < 0 ? nullptr : &tv;
  int n = ForWrite ? select(0, nullptr, &set, &errors, limit)
                   : select(0, &set, nullptr, &errors, limit);
  Failed = n > 0 && FD_ISSET(s, &errors);
  return n;
}

}  // namespace

int CreateAndBind(const std::string& Address, const std::string& Port, bool Linger,
                  int LingerSeconds, TSocketHandle& Out) {
  Out = InvalidSocket;
  return TryEachAddress(Address, Port, true, [&](const addrinfo& ai) {
    SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) return LastWsa();
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // No other program may take over the port while the agent listens.
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (Linger) {
      linger l{1, static_cast<u_short>(LingerSeconds)};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    }
    int rc = bind(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0 ? SetNonBlocking(s, true)
                                                                       : LastWsa();
    if (rc != 0) {
      closesocket(s);
      return rc;
    }
    Out = static_cast<TSocketHandle>(s);
    return 0;
  });
}

int Connect(const std::string& Address, const std::string& Port, int TimeoutMs,
            TSocketHandle& Out) {
  Out = InvalidSocket;
  return TryEachAddress(Address, Port, false, [&](const addrinfo& ai) {
    SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) return LastWsa();
    SetNonBlocking(s, true);
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
      int rc = LastWsa();
      if (rc == WSAEWOULDBLOCK) {
        bool failed = false;
        int n = SelectOne(s, true, TimeoutMs, failed);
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
    Out = static_cast<TSocketHandle>(s);
    return 0;
  });
}

int Listen(TSocketHandle Socket) {
  return ::listen(S(Socket), SOMAXCONN) == 0 ? 0 : LastWsa();
}

int Accept(TSocketHandle Socket, TSocketHandle& Out) {
  Out = InvalidSocket;
  SOCKET s = ::accept(S(Socket), nullptr, nullptr);
  if (s == INVALID_SOCKET) return LastWsa();
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  SetNonBlocking(s, true);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // A connection's close never waits for its client (the listening socket's
  // linger time would be inherited): what is left goes out in the background.
  linger off{0, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
  Out = static_cast<TSocketHandle>(s);
  return 0;
}

int Wait(TSocketHandle Socket, bool ForWrite, int TimeoutMs, bool& Ready) {
  Ready = false;
  if (Socket == InvalidSocket) return ErrNotSocket;
  bool failed = false;
  int n = SelectOne(S(Socket), ForWrite, TimeoutMs, failed);
  if (n < 0) return LastWsa();
  // Errors count as ready: the next operation reports them.
  Ready = n > 0;
  return 0;
}

int Receive(TSocketHandle Socket, char* Buffer, int Size, int& Got) {
  Got = 0;
  int n = ::recv(S(Socket), Buffer, Size, 0);
  if (n == SOCKET_ERROR) return LastWsa();
  Got = n;
  return 0;
}

int Send(TSocketHandle Socket, const char* Buffer, int Size, int& Sent) {
  Sent = 0;
  int n = ::send(S(Socket), Buffer, Size, 0);
  if (n == SOCKET_ERROR) return LastWsa();
  Sent = n;
  return 0;
}

void ShutdownBoth(TSocketHandle Socket) {
  if (Socket != InvalidSocket) ::shutdown(S(Socket), SD_BOTH);
}

void Close(TSocketHandle Socket, bool Abortive) {
  if (Socket == InvalidSocket) return;
  SOCKET s = S(Socket);
  if (Abortive) {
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

void LocalAddress(TSocketHandle Socket, std::string& Address, int& Port) {
  Describe<int>(getsockname, S(Socket), Address, Port);
}

void PeerAddress(TSocketHandle Socket, std::string& Address, int& Port) {
  Describe<int>(getpeername, S(Socket), Address, Port);
}

std::string ErrorText(int Code) {
  if (Code == 0) return "OK";
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(Code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (n && text) {
    std::wstring w(text, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    result = WideToUtf8(w);
  }
  if (text) LocalFree(text);
  return result.empty() ? "Socket error " + std::to_string(Code) : result;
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

int TSocketWaiter::Wait(TSocketHandle Socket, bool ForRead, bool ForWrite, int TimeoutMs,
                        unsigned& Found) {
  Found = 0;
  if (Socket == InvalidSocket) return ErrNotSocket;
  if (FWake == InvalidSocket && (TimeoutMs < 0 || TimeoutMs > WakelessSliceMs))
    TimeoutMs = WakelessSliceMs;
  fd_set reads, writes, errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  if (ForRead) FD_SET(S(Socket), &reads);
  if (ForWrite) FD_SET(S(Socket), &writes);
  FD_SET(S(Socket), &errors);
  if (FWake != InvalidSocket) FD_SET(S(FWake), &reads);
  timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
  int n = select(0, &reads, &writes, &errors, TimeoutMs < 0 ? nullptr : &tv);
  if (n < 0) return LastWsa();
  if (n == 0) return 0;
  // Errors count as ready: the next operation reports them.
  bool failed = FD_ISSET(S(Socket), &errors);
  if (ForRead && (failed || FD_ISSET(S(Socket), &reads))) Found |= WaitReadable;
  if (ForWrite && (failed || FD_ISSET(S(Socket), &writes))) Found |= WaitWritable;
  if (FWake != InvalidSocket && FD_ISSET(S(FWake), &reads)) {
    char buffer[64];
    while (::recv(S(FWake), buffer, sizeof buffer, 0) > 0) {
    }
    Found |= WaitWoken;
  }
  return 0;
}

}  // namespace mervane::socket_system
