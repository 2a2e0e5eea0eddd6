/*
 * Both peers open their descriptor in the constructor and close it in the destructor. A failed
 * setup doesn't throw: it shows as an empty Device() or as Open() returning false, so a test can
 * check these first. The client's reads all go through ReadBytes, which gives up after its time
 * limit, and PortAccepts probes a port with a connection of its own.
 */
#pragma once

// Real peers for the main window's tests on Linux: a pseudo-terminal standing
// for the card reader and a minimal WebSocket client.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace mervane::test {

// The reader's end of a pseudo-terminal; Device() is what the program opens.
class TFakeReader {
 public:
  TFakeReader() {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The other end can be opened only after grantpt and unlockpt, so its name is stored only when
    // both succeed.
    if (FMaster >= 0 && grantpt(FMaster) == 0 && unlockpt(FMaster) == 0) FDevice = ptsname(FMaster);
  }
  ~TFakeReader() {
    if (FMaster >= 0) close(FMaster);
  }
  const std::string& Device() const { return FDevice; }
  void Send(const std::string& bytes) {
    // A failed write empties the device name, which is the only sign the caller gets.
    if (write(FMaster, bytes.data(), bytes.size()) < 0) FDevice.clear();
  }

 private:
  int FMaster = -1;
  std::string FDevice;
};

// Connects, completes the opening handshake and reads text messages.
class TTestClient {
 public:
  explicit TTestClient(int port) {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error here; without it SIGPIPE would end the
    // test process.
    if (send(FSocket, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    std::string answer;
    // Read byte by byte so that a frame sent right behind the headers stays in the socket for
    // Receive.
    while (answer.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (!ReadBytes(&c, 1, 5000)) return;
      answer += c;
    }
    FOpen = answer.rfind("HTTP/1.1 101", 0) == 0;
  }
  ~TTestClient() {
    if (FSocket >= 0) close(FSocket);
  }
  bool Open() const { return FOpen; }
  bool Readable() const {
    // A zero timeout looks without waiting; a connection closed by the peer also counts as
    // readable.
    pollfd p{FSocket, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // The next text message, or nothing within the time.
  std::optional<std::string> Receive(int ms = 5000) {
    unsigned char head[2];
    if (!ReadBytes(head, 2, ms)) return std::nullopt;
    std::uint64_t size = head[1] & 0x7f;
    if (size == 126) {
      unsigned char ext[2];
      if (!ReadBytes(ext, 2, ms)) return std::nullopt;
      // Big-endian: the bytes 1 and 44 give 1 * 256 + 44 = 300.
      size = (ext[0] << 8) | ext[1];
    } else if (size == 127) {
      return std::nullopt;  // nothing this big is sent in these tests
    }
    std::string payload(size, '\0');
    if (size && !ReadBytes(payload.data(), size, ms)) return std::nullopt;
    // Checked after the payload is read, so the next call starts at a frame boundary; a close
    // frame, 0x88, comes back as "unexpected frame 136".
    if (head[0] != 0x81) return "unexpected frame " + std::to_string(head[0]);
    return payload;
  }

 private:
  bool ReadBytes(void* buffer, std::size_t size, int ms) {
    auto* out = static_cast<char*>(buffer);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (size > 0) {
      // recv may return less than asked, so the time left is worked out anew for each piece and
      // the limit covers the whole read.
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{FSocket, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      ssize_t n = recv(FSocket, out, size, 0);
      if (n <= 0) return false;
      out += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int FSocket = -1;
  bool FOpen = false;
};

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace mervane::test
