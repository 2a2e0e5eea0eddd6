/*
 * Accepts WebSocket clients on a loopback port and sends text frames to them. The constructor
 * opens the sockets and starts one thread, which polls a stop pipe, the listener, an optional
 * reader device and the clients whose request is incomplete. A client moves from that thread's
 * private map to FClients once it is answered, and from then on only broadcasts touch it. FClients
 * is shared with calling threads, so it is used under FLock until the thread has been joined.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

#include "bench/minimal_relay.h"
#include "websocket/frame_codec.h"
#include "websocket/handshake.h"

namespace mervane::bench {

TMinimalRelay::TMinimalRelay(const std::string& readerDevice) {
  if (!readerDevice.empty()) {
    FReader = open(readerDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (FReader >= 0 && tcgetattr(FReader, &tio) == 0) {
      // Raw mode turns off echo, line editing and CR/LF translation, so the bytes arrive as the
      // device sent them.
      cfmakeraw(&tio);
      tcsetattr(FReader, TCSANOW, &tio);
    }
  }
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left at 0, so the kernel chooses one; getsockname below fetches it for Port().
  bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(FListener, 4096);
  getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  if (pipe2(FStop, O_CLOEXEC) != 0) FStop[0] = FStop[1] = -1;
  // Started last, because Run uses the descriptors set up above.
  FThread = std::thread([this] { Run(); });
}

// The byte wakes poll, and the join comes before the closes so that Run never works on a closed
// descriptor.
TMinimalRelay::~TMinimalRelay() {
  char one = 1;
  if (write(FStop[1], &one, 1) < 0) {
  }
  FThread.join();
  for (int fd : FClients) close(fd);
  close(FListener);
  if (FReader >= 0) close(FReader);
  close(FStop[0]);
  close(FStop[1]);
}

std::size_t TMinimalRelay::Clients() {
  std::lock_guard<std::mutex> guard(FLock);
  return FClients.size();
}

void TMinimalRelay::Broadcast(std::string_view text) {
  // Encoded before taking the lock, which is then held only for the sends.
  const std::string frame = EncodeFrame(TFrame{.Code = OpText, .Data = std::string(text)}).Bytes;
  std::lock_guard<std::mutex> guard(FLock);
  for (int fd : FClients) {
    ssize_t n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
  }
}

double TMinimalRelay::CpuMs() {
  clockid_t clock;
  timespec t{};
  if (pthread_getcpuclockid(FThread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
    return 0;
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void TMinimalRelay::Run() {
  std::map<int, std::string> pending;  // clients still sending their request
  std::string line;                    // the reader's line so far
  for (;;) {
    // The first three places are fixed, so clients start at index 3. Without a reader FReader is
    // -1, an entry poll ignores.
    std::vector<pollfd> fds{{FStop[0], POLLIN, 0}, {FListener, POLLIN, 0}, {FReader, POLLIN, 0}};
    for (const auto& [fd, head] : pending) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) return;
    if (fds[2].revents & POLLIN) {
      char buffer[4096];
      ssize_t n = read(FReader, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "Em-Marine[0B00] 123,45678" is sent as "123,45678"; a line of nine characters or fewer
        // goes whole.
        Broadcast(line.size() > 9 ? std::string_view(line).substr(line.size() - 9) : line);
        line.clear();
      }
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int fd = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pending[fd];
      }
    }
    // Clients accepted just above are not in fds yet; their turn comes in the next round.
    for (std::size_t i = 3; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      std::string& head = pending[fd];
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        close(fd);
        pending.erase(fd);
        continue;
      }
      head.append(buffer, static_cast<std::size_t>(n));
      if (head.find("\r\n\r\n") == std::string::npos) continue;
      std::size_t at = head.find("Sec-WebSocket-Key:");
      // 18 is the length of "Sec-WebSocket-Key:". The complete head guarantees a line end after
      // it.
      std::string key =
          at == std::string::npos ? "" : head.substr(at + 18, head.find("\r\n", at) - at - 18);
      while (!key.empty() && key.front() == ' ') key.erase(0, 1);
      std::string answer =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
          "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
          WebSocketAcceptKey(key) + "\r\n\r\n";
      ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      (void)sent;
      pending.erase(fd);
      std::lock_guard<std::mutex> guard(FLock);
      // Added only after the 101 was sent, so no broadcast frame can come before the answer.
      FClients.push_back(fd);
    }
  }
}

}  // namespace mervane::bench
