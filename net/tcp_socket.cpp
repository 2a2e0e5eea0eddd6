/*
 * Wraps one non-blocking system socket and records the outcome of its operations in FLastError.
 * Bind, Connect or Attach supplies the handle. Reads by line, byte or count draw on FBuffer, which
 * FillBuffer tops up, and ReceiveSome empties that buffer before it asks the system. SendString
 * waits on a waiter of its own, apart from the reading one. Abort ends the traffic but leaves the
 * handle for CloseSocket to release.
 */
#include "net/tcp_socket.h"

#include <algorithm>
#include <chrono>

namespace mervane {

namespace sys = socket_system;

namespace {
constexpr int ChunkSize = 64 * 1024;

using TClock = std::chrono::steady_clock;
}  // namespace

TTcpSocket::TTcpSocket() = default;

sys::TSocketWaiter& TTcpSocket::Waiter(std::unique_ptr<sys::TSocketWaiter>& waiter) {
  // Made on the first wait, so a socket that never waits holds no wake-up handle.
  if (!waiter) waiter = std::make_unique<sys::TSocketWaiter>();
  return *waiter;
}

TTcpSocket::~TTcpSocket() {
  CloseSocket();
}

int TTcpSocket::SetError(int code) {
  FLastError.store(code);
  return code;
}

// The copy carries the last error and both ends but no handle, so destroying it leaves the live
// connection alone.
std::shared_ptr<TTcpSocket> TTcpSocket::Report() const {
  auto report = std::make_shared<TTcpSocket>();
  report->FLastError.store(LastError());
  report->FLocalAddress = FLocalAddress;
  report->FLocalPort = FLocalPort;
  report->FPeerAddress = FPeerAddress;
  report->FPeerPort = FPeerPort;
  return report;
}

std::string TTcpSocket::LastErrorText() const {
  return sys::ErrorText(LastError());
}

void TTcpSocket::CreateSocket() {
  // The socket is created by Bind, once the address tells the family.
  SetError(0);
}

void TTcpSocket::SetLinger(bool enable, int ms) {
  FLinger = enable;
  FLingerMs = ms;
  SetError(0);
}

void TTcpSocket::Bind(const std::string& address, const std::string& port) {
  CloseSocket();
  TSocketHandle handle = sys::InvalidSocket;
  // Rounds the linger time up to whole seconds: 10000 ms gives 10, 1 ms gives 1, and 0 stays 0.
  int rc = sys::CreateAndBind(address, port, FLinger, (FLingerMs + 999) / 1000, handle);
  if (rc == 0) {
    FSocket.store(handle);
    sys::LocalAddress(handle, FLocalAddress, FLocalPort);
  }
  SetError(rc);
}

void TTcpSocket::Listen() {
  TSocketHandle handle = Socket();
  int rc = handle == sys::InvalidSocket ? sys::ErrNotSocket : sys::Listen(handle);
  SetError(rc);
}

// The new handle is not kept here: the caller has to attach or close it. On failure it is
// InvalidSocket and LastError says why.
TSocketHandle TTcpSocket::Accept(bool configure) {
  TSocketHandle handle = Socket();
  TSocketHandle accepted = sys::InvalidSocket;
  int rc =
      handle == sys::InvalidSocket ? sys::ErrNotSocket : sys::Accept(handle, accepted, configure);
  SetError(rc);
  return accepted;
}

void TTcpSocket::Connect(const std::string& address, const std::string& port, int timeoutMs) {
  CloseSocket();
  TSocketHandle handle = sys::InvalidSocket;
  int rc = sys::Connect(address, port, timeoutMs, handle);
  if (rc == 0) {
    Attach(handle);
  }
  SetError(rc);
}

void TTcpSocket::Attach(TSocketHandle handle) {
  // Must come before SetError(0), because closing an earlier handle reads the old error to choose
  // between a graceful and an abortive close.
  CloseSocket();
  FSocket.store(handle);
  sys::LocalAddress(handle, FLocalAddress, FLocalPort);
  sys::PeerAddress(handle, FPeerAddress, FPeerPort);
  SetError(0);
}

// Copies the addresses from ends instead of asking the system for them again.
void TTcpSocket::Attach(TSocketHandle handle, const TTcpSocket& ends) {
  CloseSocket();
  FSocket.store(handle);
  FLocalAddress = ends.FLocalAddress;
  FLocalPort = ends.FLocalPort;
  FPeerAddress = ends.FPeerAddress;
  FPeerPort = ends.FPeerPort;
  SetError(0);
}

int TTcpSocket::WaitReadable(int timeoutMs, bool& ready) {
  ready = false;
  // A system wait knows nothing of bytes already in FBuffer; without this test a caller could wait
  // for input it already holds.
  if (FBuffer.size() > FBufferStart) {
    ready = true;
    return SetError(0);
  }
  if (FAborted.load()) return SetError(sys::ErrConnectionReset);
  unsigned found = 0;
  int rc = Waiter(FReadWaiter).Wait(Socket(), true, false, timeoutMs, found);
  // Only the readable bit counts, so a wait ended by Wake alone leaves ready false.
  ready = found & sys::WaitReadable;
  return SetError(rc);
}

bool TTcpSocket::CanRead(int timeoutMs) {
  bool ready = false;
  WaitReadable(timeoutMs, ready);
  return ready;
}

int TTcpSocket::WaitFor(bool forRead, bool forWrite, int timeoutMs, unsigned& found) {
  found = 0;
  if (forRead && FBuffer.size() > FBufferStart) forRead = false, found = sys::WaitReadable;
  if (FAborted.load()) return SetError(sys::ErrConnectionReset);
  // With input already buffered the wait only polls: it still picks up room to write or a Wake,
  // but does not hold the caller up.
  if (found) timeoutMs = 0;
  unsigned waited = 0;
  int rc = Waiter(FReadWaiter).Wait(Socket(), forRead, forWrite, timeoutMs, waited);
  found |= waited;
  return SetError(rc);
}

int TTcpSocket::TrySend(const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  if (FAborted.load()) return SetError(sys::ErrConnectionReset);
  TSocketHandle handle = Socket();
  if (handle == sys::InvalidSocket) return SetError(sys::ErrNotSocket);
  while (sent < size) {
    int chunk = static_cast<int>(std::min<std::size_t>(size - sent, 1 << 20));
    int sentNow = 0;
    int rc = sys::Send(handle, data + sent, chunk, sentNow);
    // A full send buffer is no failure: the result is 0 and sent tells how much went out, so the
    // caller must keep the rest.
    if (rc == sys::ErrWouldBlock) break;
    if (rc != 0) return SetError(rc);
    sent += static_cast<std::size_t>(sentNow);
  }
  return SetError(0);
}

int TTcpSocket::ReceiveSome(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (FBuffer.size() > FBufferStart) {
    // Buffered bytes go first to keep the stream in order. The system is not asked in the same
    // call, so got may be less than size.
    got = std::min(size, FBuffer.size() - FBufferStart);
    FBuffer.copy(buffer, got, FBufferStart);
    FBufferStart += got;
    if (FBufferStart == FBuffer.size()) {
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(FBuffer);
      FBufferStart = 0;
    }
    return SetError(0);
  }
  if (FAborted.load()) return SetError(sys::ErrConnectionReset);
  TSocketHandle handle = Socket();
  if (handle == sys::InvalidSocket) return SetError(sys::ErrNotSocket);
  int received = 0;
  int rc = sys::Receive(handle, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)),
                        received);
  got = static_cast<std::size_t>(received);
  if (rc == 0 && received == 0) rc = sys::ErrConnectionReset;  // the peer closed its side
  // The caller still gets ErrWouldBlock, but LastError reads 0; otherwise a later CloseSocket
  // would reset a healthy connection.
  if (rc == sys::ErrWouldBlock) {
    FLastError.store(0);  // nothing there yet is no failure
    return rc;
  }
  return SetError(rc);
}

// Waits up to timeoutMs for data and appends what arrived to the buffer.
int TTcpSocket::FillBuffer(int timeoutMs) {
  if (FAborted.load()) return sys::ErrConnectionReset;
  TSocketHandle handle = Socket();
  if (handle == sys::InvalidSocket) return sys::ErrNotSocket;
  if (FBufferStart > 0 && FBufferStart == FBuffer.size()) {
    FBuffer.clear();
    FBufferStart = 0;
    // An idle connection keeps no large buffer from an earlier big frame.
    if (FBuffer.capacity() > 4 * ChunkSize) std::string().swap(FBuffer);
  } else if (FBufferStart > ChunkSize && FBufferStart * 2 > FBuffer.size()) {
    // Moves the unread tail to the front only when over 64 KiB, and more than half of the buffer,
    // is spent. Each move thus copies less than it frees: with 100 of 150 KiB read, 50 KiB are
    // moved.
    FBuffer.erase(0, FBufferStart);
    FBufferStart = 0;
  }
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  // Received into the stack first, so the buffer holds only bytes that came.
  char chunk[ChunkSize];
  for (;;) {
    int got = 0;
    int rc = sys::Receive(handle, chunk, ChunkSize, got);
    FBuffer.append(chunk, static_cast<std::size_t>(got));
    if (rc == 0) {
      if (got == 0) return sys::ErrConnectionReset;  // the peer closed its side
      return 0;
    }
    if (rc != sys::ErrWouldBlock) return rc;
    // Looked at only after a receive was tried, so a time-out of 0 still takes what has already
    // arrived.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) return sys::ErrTimedOut;
    unsigned found = 0;
    rc = Waiter(FReadWaiter).Wait(handle, true, false, static_cast<int>(left.count()), found);
    if (rc != 0) return rc;
    if (FAborted.load()) return sys::ErrConnectionReset;
    // A Wake wins over data that arrived with it; the data stays in the system for the next call.
    if (found & sys::WaitWoken) return sys::ErrInterrupted;
    if (!(found & sys::WaitReadable)) return sys::ErrTimedOut;
  }
}

// Returns the line without its CR LF. An empty result may be an empty line or a failure, which
// LastError tells apart. After a time-out the partial line stays buffered, so a later call can
// finish it.
std::string TTcpSocket::RecvString(int timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t searched = FBufferStart;
  for (;;) {
    std::size_t at = FBuffer.find("\r\n", searched);
    if (at != std::string::npos) {
      std::string line = FBuffer.substr(FBufferStart, at - FBufferStart);
      FBufferStart = at + 2;
      SetError(0);
      return line;
    }
    // Keeps a line that never ends from growing the buffer without bound; a MaxLineLength of 0 or
    // less sets no limit.
    if (MaxLineLength > 0 &&
        FBuffer.size() - FBufferStart > static_cast<std::size_t>(MaxLineLength)) {
      SetError(sys::ErrNoBuffers);
      return {};
    }
    // Resumes one byte before the end, since a CR may be the last byte with its LF still to come:
    // with 10 unread bytes from position 0, the search goes on at 9.
    searched = FBuffer.size() > FBufferStart ? FBuffer.size() - 1 : FBufferStart;
    // Lets searched shift along when FillBuffer drops spent bytes: if the start moves from 70000
    // to 0, a searched of 90000 becomes 20000.
    std::size_t base = FBufferStart;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    int rc = left.count() <= 0 ? sys::ErrTimedOut : FillBuffer(static_cast<int>(left.count()));
    if (rc != 0) {
      SetError(rc);
      return {};
    }
    // FillBuffer may have moved the unread part to the front.
    if (FBufferStart != base) searched = searched - base + FBufferStart;
  }
}

int TTcpSocket::RecvByte(std::uint8_t& byte, int timeoutMs) {
  byte = 0;
  if (FBufferStart == FBuffer.size()) {
    int rc = FillBuffer(timeoutMs);
    if (rc != 0) return SetError(rc);
  }
  // In range even after a refill, because FillBuffer returns 0 only when at least one byte was
  // appended.
  byte = static_cast<std::uint8_t>(FBuffer[FBufferStart++]);
  return SetError(0);
}

// Appends to out; on failure the bytes taken so far stay there and are gone from the buffer. Each
// refill gets the full timeoutMs, so it bounds a silence, not the whole read, unlike RecvString's
// single deadline.
int TTcpSocket::RecvBuffer(std::string& out, std::int32_t count, int timeoutMs) {
  if (count <= 0) return SetError(0);
  std::size_t left = static_cast<std::size_t>(count);
  for (;;) {
    std::size_t take = std::min(left, FBuffer.size() - FBufferStart);
    out.append(FBuffer, FBufferStart, take);
    FBufferStart += take;
    left -= take;
    if (left == 0) return SetError(0);
    int rc = FillBuffer(timeoutMs);
    if (rc != 0) return SetError(rc);
  }
}

// Alternates TrySend with a wait for room until everything is handed to the system. SendTimeoutMs
// starts anew with each wait, so a slow but steady peer may take longer in total. After a failure
// part of data may already be sent.
int TTcpSocket::SendString(std::string_view data) {
  std::size_t done = 0;
  for (;;) {
    std::size_t sent = 0;
    if (int rc = TrySend(data.data() + done, data.size() - done, sent); rc != 0) return rc;
    done += sent;
    if (done == data.size()) break;
    // No room: wait for it, but not for ever.
    unsigned found = 0;
    int rc = Waiter(FSendWaiter).Wait(Socket(), false, true, SendTimeoutMs, found);
    if (rc != 0) return SetError(rc);
    if (FAborted.load()) return SetError(sys::ErrConnectionReset);
    if (found & sys::WaitWoken) return SetError(sys::ErrInterrupted);
    if (!(found & sys::WaitWritable)) return SetError(sys::ErrTimedOut);
  }
  return SetError(0);
}

void TTcpSocket::Abort() {
  // Only the first call acts. The flag is set before the shutdown, so a thread whose wait the
  // shutdown ends finds it set.
  if (FAborted.exchange(true)) return;
  FLastError.store(sys::ErrConnectionReset);
  sys::ShutdownBoth(Socket());
}

void TTcpSocket::CloseSocket() {
  // The exchange gives the handle to one caller only, so two calls at once cannot close it twice.
  TSocketHandle handle = FSocket.exchange(sys::InvalidSocket);
  if (handle == sys::InvalidSocket) return;
  // Closes gracefully only if the last recorded outcome was success and nobody aborted; after a
  // receive that timed out, for example, the connection is reset.
  sys::Close(handle, FAborted.load() || FLastError.load() != 0);
  FBuffer.clear();
  FBufferStart = 0;
}

}  // namespace mervane
