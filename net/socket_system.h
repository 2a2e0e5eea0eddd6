#pragma once

#include <cstdint>
#include <string>

// The operating system's sockets as the portable TTcpSocket sees them. One
// implementation per system (platform/posix, platform/win32). Every function
// answers a socket error code with the same numbers on every system (0 for
// success; the Winsock numbers, e.g. 10054, 10060, 10048).
namespace mervane::socket_system {

using TSocketHandle = std::intptr_t;
inline constexpr TSocketHandle InvalidSocket = -1;

inline constexpr int ErrInterrupted = 10004;
inline constexpr int ErrInvalidArgument = 10022;
inline constexpr int ErrWouldBlock = 10035;
inline constexpr int ErrNotSocket = 10038;
inline constexpr int ErrAddressInUse = 10048;
inline constexpr int ErrAddressNotAvailable = 10049;
inline constexpr int ErrConnectionAborted = 10053;
inline constexpr int ErrConnectionReset = 10054;
inline constexpr int ErrNoBuffers = 10055;
inline constexpr int ErrNotConnected = 10057;
inline constexpr int ErrTimedOut = 10060;
inline constexpr int ErrConnectionRefused = 10061;
inline constexpr int ErrHostNotFound = 11001;

// Resolves Address and Port (numeric texts or names; IPv4 or IPv6 after the
// address), creates a non-blocking stream socket of that family, applies the
// linger setting and binds it. On failure Out is InvalidSocket.
int CreateAndBind(const std::string& Address, const std::string& Port, bool Linger,
                  int LingerSeconds, TSocketHandle& Out);
// Connects a new non-blocking socket, waiting up to TimeoutMs.
int Connect(const std::string& Address, const std::string& Port, int TimeoutMs, TSocketHandle& Out);
// Listens with the system's largest backlog.
int Listen(TSocketHandle Socket);
// Accepts one pending connection; the new socket is non-blocking.
int Accept(TSocketHandle Socket, TSocketHandle& Out);
// Waits up to TimeoutMs for readability (or writability); Ready tells which.
// A time-out is success with Ready false.
int Wait(TSocketHandle Socket, bool ForWrite, int TimeoutMs, bool& Ready);
// One non-blocking receive. Got 0 with result 0 means the peer closed its side;
// nothing to read yet gives ErrWouldBlock.
int Receive(TSocketHandle Socket, char* Buffer, int Size, int& Got);
// One non-blocking send; a full send buffer gives ErrWouldBlock.
int Send(TSocketHandle Socket, const char* Buffer, int Size, int& Sent);
// Ends both directions now, without closing the handle (another thread may be
// waiting on it).
void ShutdownBoth(TSocketHandle Socket);
// Closes: gracefully (sending side shut down, waiting input drained, linger
// honoured) or at once, resetting the connection.
void Close(TSocketHandle Socket, bool Abortive);
// The numeric address and the port of either end.
void LocalAddress(TSocketHandle Socket, std::string& Address, int& Port);
void PeerAddress(TSocketHandle Socket, std::string& Address, int& Port);
// The system's text for an error code of this interface.
std::string ErrorText(int Code);

// What a wait found; a wait may find several at once.
enum TWaitResult : unsigned { WaitReadable = 1, WaitWritable = 2, WaitWoken = 4 };

// A wait on one socket that any other thread can end at once with Wake, so a
// thread sleeps until its socket, its queue or a stop needs it and never polls.
// A Wake that comes while nobody waits ends the next wait.
class TSocketWaiter {
 public:
  TSocketWaiter();
  ~TSocketWaiter();
  TSocketWaiter(const TSocketWaiter&) = delete;
  TSocketWaiter& operator=(const TSocketWaiter&) = delete;

  // Waits up to TimeoutMs (negative: no limit) for Socket to become readable
  // (ForRead) or writable (ForWrite), or for a Wake. Found gets the
  // TWaitResult bits; 0 on time-out.
  int Wait(TSocketHandle Socket, bool ForRead, bool ForWrite, int TimeoutMs, unsigned& Found);
  void Wake();

 private:
  // An eventfd on Linux, a loopback datagram socket sending to itself on
  // Windows; InvalidSocket when the system gave none (waits are then cut into
  // short slices, so a stop is still seen).
  TSocketHandle FWake = InvalidSocket;
};

}  // namespace mervane::socket_system
