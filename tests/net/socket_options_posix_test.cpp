// What an accepted socket is set up with, read back from the kernel: the
// options come from the listening socket, so this shows they really arrive.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "net/tcp_socket.h"

namespace mervane {
namespace {

namespace sys = socket_system;

TEST(SocketOptions, AcceptedSocketHasNoNagleNoLingerAndABoundedSendBuffer) {
  TTcpSocket listener;
  // As the server's own: a linger time the accepted sockets must not take.
  listener.SetLinger(true, 10000);
  listener.Bind("127.0.0.1", "0");
  listener.Listen();
  ASSERT_EQ(listener.LastError(), 0);
  TTcpSocket client;
  client.Connect("127.0.0.1", std::to_string(listener.LocalPort()));
  ASSERT_EQ(client.LastError(), 0);
  ASSERT_TRUE(listener.CanRead(5000));
  for (const bool configure : {true, false}) {
    SCOPED_TRACE(configure ? "configured" : "as accepted");
    if (!configure) {
      client.Connect("127.0.0.1", std::to_string(listener.LocalPort()));
      ASSERT_TRUE(listener.CanRead(5000));
    }
    TTcpSocket accepted;
    accepted.Attach(listener.Accept(configure));
    const int fd = accepted.Socket();
    int noDelay = 0, sendBuffer = 0;
    linger lingering{1, 1};
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    size = sizeof lingering;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, &size), 0);
    EXPECT_EQ(lingering.l_onoff, 0);
    size = sizeof sendBuffer;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size), 0);
    // Linux reports twice what was asked (its own bookkeeping included).
    EXPECT_LE(sendBuffer, 2 * sys::SendBufferBound);
    EXPECT_GE(sendBuffer, sys::SendBufferBound);
  }
}

}  // namespace
}  // namespace mervane
