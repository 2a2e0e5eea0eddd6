// The floor an agent's handshake is measured against: the least a WebSocket
// server must do to open a connection. One thread, epoll; the request head is
// read until its blank line, the Sec-WebSocket-Accept computed, 101 sent, and
// the socket closed when the client closes it. No admission, no registry.
// Usage: handshake_floor <port>   (runs until killed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "websocket/handshake.h"

using mervane::WebSocketAcceptKey;

namespace {

std::string KeyOf(const std::string& head) {
  std::size_t at = head.find("Sec-WebSocket-Key:");
  if (at == std::string::npos) return {};
  at += 18;
  while (at < head.size() && head[at] == ' ') ++at;
  return head.substr(at, head.find("\r\n", at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: handshake_floor <port>\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::perror("handshake_floor: listen");
    return 1;
  }
  int poller = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{.events = EPOLLIN, .data = {.fd = listener}};
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  std::unordered_map<int, std::string> heads;  // clients before their 101
  epoll_event ready[64];
  for (;;) {
    int n = epoll_wait(poller, ready, 64, -1);
    for (int i = 0; i < n; ++i) {
      int fd = ready[i].data.fd;
      if (fd == listener) {
        for (int client;
             (client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event in{.events = EPOLLIN, .data = {.fd = client}};
          epoll_ctl(poller, EPOLL_CTL_ADD, client, &in);
          heads[client];
        }
        continue;
      }
      char buffer[4096];
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      auto head = heads.find(fd);
      if (got <= 0) {
        close(fd);  // closing also takes it out of the epoll set
        if (head != heads.end()) heads.erase(head);
        continue;
      }
      if (head == heads.end()) continue;  // open: what a client sends after is dropped
      head->second.append(buffer, static_cast<std::size_t>(got));
      if (head->second.find("\r\n\r\n") == std::string::npos) continue;
      std::string answer =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          WebSocketAcceptKey(KeyOf(head->second)) + "\r\n\r\n";
      ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      (void)sent;
      heads.erase(head);
    }
  }
}
