#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket_system.h"

namespace mervane {

using socket_system::TSocketHandle;

// A TCP socket. The server's loop uses its non-blocking calls alone
// (TrySend, ReceiveSome) and waits on many sockets at once itself; the
// blocking reads and writes, with their own receive buffer and waiter, serve
// test clients and tools; one thread may read while another sends.
// Operations never throw: each leaves its outcome in
// LastError() (0 success, else a socket error code: 10054 the peer closed or
// reset, 10060 time-out, 10048 address in use, 10055 an over-long line).
class TTcpSocket {
 public:
  // A send that can make no progress for this long fails with 10060.
  static constexpr int DefaultSendTimeoutMs = 10000;

  TTcpSocket();
  virtual ~TTcpSocket();
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  int LastError() const { return FLastError.load(); }
  std::string LastErrorText() const;
  TSocketHandle Socket() const { return FSocket.load(); }

  // Set-up of a listening socket: nothing is created before Bind, which
  // creates the socket of the address's family and applies the linger setting.
  void CreateSocket();
  void SetLinger(bool enable, int ms);
  void Bind(const std::string& address, const std::string& port);
  void Listen();
  // The handle of an accepted connection, or InvalidSocket with LastError
  // set; configured for its connection unless told not
  // (socket_system::ConfigureAccepted).
  TSocketHandle Accept(bool configure = true);
  // A client connection (tests and tools).
  void Connect(const std::string& address, const std::string& port, int timeoutMs = 10000);
  // Takes an accepted handle and records both addresses.
  void Attach(TSocketHandle handle);
  // Takes an accepted handle whose addresses ends has recorded already (a
  // socket that held it for a look before it was kept): none is read again.
  void Attach(TSocketHandle handle, const TTcpSocket& ends);
  // Gives the handle back unclosed; the addresses stay recorded.
  TSocketHandle Release() { return FSocket.exchange(socket_system::InvalidSocket); }

  std::string LocalAddress() const { return FLocalAddress; }
  int LocalPort() const { return FLocalPort; }
  std::string PeerAddress() const { return FPeerAddress; }
  int PeerPort() const { return FPeerPort; }

  // Readable: true at once when received bytes are buffered; false with last
  // error 0 on time-out, or with the error of a failed wait.
  bool CanRead(int timeoutMs);
  int WaitReadable(int timeoutMs, bool& ready);

  // A line read fails with 10055 when more than this many bytes are received
  // and not consumed; 0 means no limit.
  int MaxLineLength = 0;
  // One line ending in CR LF, without it; empty with LastError set on failure.
  // timeoutMs bounds the whole line, however slowly its bytes arrive.
  std::string RecvString(int timeoutMs);
  // One byte; each wait for data lasts up to timeoutMs.
  int RecvByte(std::uint8_t& byte, int timeoutMs);
  // Appends exactly count bytes to out (nothing for count <= 0); out grows only
  // with bytes received, whatever count says.
  int RecvBuffer(std::string& out, std::int32_t count, int timeoutMs);

  // Writes all bytes, or fails once no byte could be written for SendTimeoutMs.
  int SendString(std::string_view data);
  int SendTimeoutMs = DefaultSendTimeoutMs;

  // Waits up to timeoutMs (negative: no limit) until the socket is readable
  // (buffered bytes count) or writable; found gets the
  // socket_system::TWaitResult bits. An Abort ends every wait at once.
  int WaitFor(bool forRead, bool forWrite, int timeoutMs, unsigned& found);
  // Received bytes wait in the buffer (the reading thread only): a wait on
  // the socket itself would not see them.
  bool Buffered() const { return FBuffer.size() > FBufferStart; }
  // One non-blocking send: sent gets the bytes that left (0 when the socket takes none now).
  int TrySend(const char* data, std::size_t size, std::size_t& sent);
  // What is there now, at most size bytes, into buffer: buffered bytes first,
  // else one non-blocking receive. 10035 when nothing is there, 10054 once
  // the peer has closed.
  int ReceiveSome(char* buffer, std::size_t size, std::size_t& got);
  // The last error and both addresses without the handle, for a report that
  // is read later on another thread.
  std::shared_ptr<TTcpSocket> Report() const;
  // Records a failure that did not come from a socket call (an admission that
  // ran out of memory), so the owner's error handler can read it.
  void Fail(int code) { SetError(code); }

  // Ends the connection in both directions at once, from any thread; every
  // later operation fails with 10054 and the close resets the connection.
  void Abort();

  // Abort was called: every wait would end at once with 10054 (a wait on the
  // handle itself need not see a local shutdown on every system).
  bool Aborted() const { return FAborted.load(); }

  // Closes the socket: gracefully when no error is pending, else at once.
  void CloseSocket();

 private:
  int SetError(int code);
  int FillBuffer(int timeoutMs);

  // What the blocking calls wait with, made by the first of them (a socket
  // served by a loop holds none): one for the reading thread, one for the
  // sending thread, so that each is touched by one thread only.
  static socket_system::TSocketWaiter& Waiter(
      std::unique_ptr<socket_system::TSocketWaiter>& waiter);
  std::unique_ptr<socket_system::TSocketWaiter> FReadWaiter;
  std::unique_ptr<socket_system::TSocketWaiter> FSendWaiter;
  std::atomic<TSocketHandle> FSocket{socket_system::InvalidSocket};
  std::atomic<int> FLastError{0};
  std::atomic<bool> FAborted{false};
  bool FLinger = false;
  int FLingerMs = 0;
  std::string FBuffer;  // received, not yet consumed (reading thread only)
  std::size_t FBufferStart = 0;
  std::string FLocalAddress, FPeerAddress;
  int FLocalPort = 0, FPeerPort = 0;
};

}  // namespace mervane
