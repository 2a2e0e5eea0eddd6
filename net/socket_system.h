#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// No descriptor left: the process's limit (or the system's) is reached.
inline constexpr int ErrTooManyFiles = 10024;
inline constexpr int ErrAddressInUse = 10048;
inline constexpr int ErrAddressNotAvailable = 10049;
inline constexpr int ErrConnectionAborted = 10053;
inline constexpr int ErrConnectionReset = 10054;
inline constexpr int ErrNoBuffers = 10055;
inline constexpr int ErrNotConnected = 10057;
inline constexpr int ErrTimedOut = 10060;
inline constexpr int ErrConnectionRefused = 10061;
inline constexpr int ErrHostNotFound = 11001;

// Resolves address and port (numeric texts or names; IPv4 or IPv6 after the
// address), creates a non-blocking stream socket of that family, applies the
// linger setting and binds it. On failure out is InvalidSocket.
int CreateAndBind(const std::string& address, const std::string& port, bool useLinger,
                  int lingerSeconds, TSocketHandle& out);
// Connects a new non-blocking socket, waiting up to timeoutMs.
int Connect(const std::string& address, const std::string& port, int timeoutMs, TSocketHandle& out);
// Listens with the system's largest backlog.
int Listen(TSocketHandle socket);
// Accepts one pending connection; the new socket is non-blocking and, when
// configure, set up as a connection is (ConfigureAccepted).
int Accept(TSocketHandle socket, TSocketHandle& out, bool configure = true);
// Sets an accepted socket up for its connection: no Nagle delay, a close that
// never waits (none of the listening socket's linger), a send buffer of
// SendBufferBound. A server that may close a client at once leaves it until
// it keeps the client: every call costs.
void ConfigureAccepted(TSocketHandle socket);
// One non-blocking receive; got 0 with result 0 means the peer closed its side;
// nothing to read yet gives ErrWouldBlock.
int Receive(TSocketHandle socket, char* buffer, int size, int& got);
// One non-blocking send; a full send buffer gives ErrWouldBlock.
int Send(TSocketHandle socket, const char* buffer, int size, int& sent);
// Ends both directions now, without closing the handle (another thread may be
// waiting on it).
void ShutdownBoth(TSocketHandle socket);
// Closes: gracefully (sending side shut down, waiting input drained, linger
// honoured) or at once, resetting the connection.
void Close(TSocketHandle socket, bool abortive);
// The numeric address and the port of either end.
void LocalAddress(TSocketHandle socket, std::string& address, int& port);
void PeerAddress(TSocketHandle socket, std::string& address, int& port);
// The system's text for an error code of this interface.
std::string ErrorText(int code);

// Bytes written to a connected socket that the system still holds, not yet
// taken by the peer. Linux asks the kernel (SIOCOUTQ); Windows cannot tell:
// while a send finds no room (full) the send buffer counts whole, else
// nothing. Accept bounds an accepted socket's send buffer on both (Linux
// doubles the figure for its own bookkeeping), so what a client that reads
// nothing pins there stays small.
std::size_t HeldForPeer(TSocketHandle socket, bool full);
inline constexpr int SendBufferBound = 128 * 1024;

// The descriptors this process may hold (the soft limit); -1 where sockets
// have no such limit (Windows) or it is unlimited.
int DescriptorLimit();
// Raises the soft descriptor limit to the hard one where the system allows;
// the limit in force afterwards, as DescriptorLimit.
int RaiseDescriptorLimit();

// Gives the memory the allocator holds free back to the system (glibc keeps
// freed pages of a thread's heap otherwise); nothing where the allocator
// does so by itself. Costs a walk over the heap: call it after a large
// release, not as a habit.
void ReturnFreeMemory();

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

  // Waits up to timeoutMs (negative: no limit) for socket to become readable
  // (forRead) or writable (forWrite), or for a Wake; found gets the
  // TWaitResult bits; 0 on time-out.
  int Wait(TSocketHandle socket, bool forRead, bool forWrite, int timeoutMs, unsigned& found);
  void Wake();

  // One socket of a wait on many: what to wait for, and what was found.
  struct TWatch {
    TSocketHandle Socket = InvalidSocket;
    bool Read = false;
    bool Write = false;
    unsigned Found = 0;
  };
  // Waits up to timeoutMs (negative: no limit) until any of the sockets is
  // ready as asked, or a Wake; each watch's Found gets its TWaitResult bits
  // (errors and hang-ups count as ready, so the next operation reports them;
  // a socket that is no socket any more reads as ready too), woken tells
  // whether a Wake ended the wait. One thread serves every idle connection
  // with this instead of a thread each.
  int WaitMany(std::vector<TWatch>& watches, int timeoutMs, bool& woken);

 private:
  // An eventfd on Linux, a loopback datagram socket sending to itself on
  // Windows; InvalidSocket when the system gave none (waits are then cut into
  // short slices, so a stop is still seen).
  TSocketHandle FWake = InvalidSocket;
};

}  // namespace mervane::socket_system
