// Winsock behind net/socket_system.h. Sockets are non-blocking; waits are
// select() calls on one socket, so every blocking operation above has a
// time-out. Winsock's own error numbers are the interface's numbers.
#include "net/socket_system.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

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

int Resolve(const std::string& Address, const std::string& Port, bool Passive, addrinfo** out) {
  Startup();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (Passive) hints.ai_flags = AI_PASSIVE;
  int rc = getaddrinfo(Address.empty() ? nullptr : Address.c_str(), Port.c_str(), &hints, out);
  if (rc == 0) return 0;
  return rc == EAI_NONAME ? ErrHostNotFound : rc;
}

void Describe(const sockaddr_storage& sa, std::string& Address, int& Port) {
  char text[INET6_ADDRSTRLEN] = "";
  Port = 0;
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    Port = ntohs(in->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    Port = ntohs(in6->sin6_port);
  }
  Address = text;
}

}  // namespace

int CreateAndBind(const std::string& Address, const std::string& Port, bool Linger,
                  int LingerSeconds, TSocketHandle& Out) {
  Out = InvalidSocket;
  addrinfo* list = nullptr;
  int rc = Resolve(Address, Port, true, &list);
  if (rc != 0) return rc;
  rc = ErrHostNotFound;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
      rc = LastWsa();
      continue;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // No other program may take over the port while the agent listens.
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (Linger) {
      linger l{1, static_cast<u_short>(LingerSeconds)};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    }
    rc = 0;
    if (bind(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 ||
        (rc = SetNonBlocking(s, true)) != 0) {
      if (rc == 0) rc = LastWsa();
      closesocket(s);
      continue;
    }
    Out = static_cast<TSocketHandle>(s);
    rc = 0;
    break;
  }
  freeaddrinfo(list);
  return rc;
}

int Connect(const std::string& Address, const std::string& Port, int TimeoutMs,
            TSocketHandle& Out) {
  Out = InvalidSocket;
  addrinfo* list = nullptr;
  int rc = Resolve(Address, Port, false, &list);
  if (rc != 0) return rc;
  rc = ErrHostNotFound;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
      rc = LastWsa();
      continue;
    }
    SetNonBlocking(s, true);
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      if (LastWsa() != WSAEWOULDBLOCK) {
        rc = LastWsa();
        closesocket(s);
        continue;
      }
      fd_set w, e;
      FD_ZERO(&w);
      FD_ZERO(&e);
      FD_SET(s, &w);
      FD_SET(s, &e);
      timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
      int n = select(0, nullptr, &w, &e, &tv);
      if (n == 0) {
        rc = ErrTimedOut;
      } else if (n < 0) {
        rc = LastWsa();
      } else {
        int err = 0;
        int len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        rc = FD_ISSET(s, &e) && err == 0 ? ErrConnectionRefused : err;
      }
      if (rc != 0) {
        closesocket(s);
        continue;
      }
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    Out = static_cast<TSocketHandle>(s);
    rc = 0;
    break;
  }
  freeaddrinfo(list);
  return rc;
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
  Out = static_cast<TSocketHandle>(s);
  return 0;
}

int Wait(TSocketHandle Socket, bool ForWrite, int TimeoutMs, bool& Ready) {
  Ready = false;
  if (Socket == InvalidSocket) return ErrNotSocket;
  fd_set set, errors;
  FD_ZERO(&set);
  FD_ZERO(&errors);
  FD_SET(S(Socket), &set);
  FD_SET(S(Socket), &errors);
  timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
  int n = ForWrite ? select(0, nullptr, &set, &errors, TimeoutMs < 0 ? nullptr : &tv)
                   : select(0, &set, nullptr, &errors, TimeoutMs < 0 ? nullptr : &tv);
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
  sockaddr_storage sa{};
  int len = sizeof sa;
  Address.clear();
  Port = 0;
  if (getsockname(S(Socket), reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    Describe(sa, Address, Port);
}

void PeerAddress(TSocketHandle Socket, std::string& Address, int& Port) {
  sockaddr_storage sa{};
  int len = sizeof sa;
  Address.clear();
  Port = 0;
  if (getpeername(S(Socket), reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    Describe(sa, Address, Port);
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

}  // namespace mervane::socket_system
