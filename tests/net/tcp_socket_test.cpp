/*
 * Drives the socket class over real loopback connections, mostly through a pair made of a
 * listener, a client and the accepted server end. One end sends or closes, and the other must give
 * the expected bytes or a Winsock-style code: 10048 for an address in use, 10054 for a connection
 * that ended, 10060 for a time-out. Threads are used only where one end would otherwise block the
 * other.
 */
#include "net/tcp_socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace mervane {
namespace {

namespace sys = socket_system;

// A listening socket on an ephemeral port of address and one connection to it.
struct TSocketPair {
  TTcpSocket Listener;
  TTcpSocket Client;
  TTcpSocket Server;

  // One thread is enough, because the system completes the connection from the listen queue before
  // Accept is called. When the listener fails, Client and Server stay unconnected, so a test has
  // to look at Listener.LastError() first.
  explicit TSocketPair(const std::string& address = "127.0.0.1") {
    Listener.Bind(address, "0");
    Listener.Listen();
    if (Listener.LastError() != 0) return;
    Client.Connect(address, std::to_string(Listener.LocalPort()));
    if (Listener.CanRead(5000)) Server.Attach(Listener.Accept());
  }
};

TEST(TcpSocket, LinesExactCountsAndBytesOverLoopback) {
  TSocketPair pair;
  ASSERT_EQ(pair.Client.LastError(), 0) << pair.Client.LastErrorText();
  ASSERT_NE(pair.Server.Socket(), sys::InvalidSocket);
  EXPECT_EQ(pair.Server.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(pair.Server.PeerPort(), pair.Client.LocalPort());

  // Everything goes out in one send, so the line, count and byte reads below must each leave the
  // rest for the next: after two lines, the empty line and "abc", just the bytes 1 and 2 remain.
  ASSERT_EQ(pair.Client.SendString("GET / HTTP/1.1\r\nHost: x\r\n\r\nabc\x01\x02"), 0);
  EXPECT_EQ(pair.Server.RecvString(1000), "GET / HTTP/1.1");
  EXPECT_EQ(pair.Server.RecvString(1000), "Host: x");
  EXPECT_EQ(pair.Server.RecvString(1000), "");
  // An empty line and a failed read both return "", and only the error code tells them apart.
  EXPECT_EQ(pair.Server.LastError(), 0);
  // The ">" shows that RecvBuffer appends and does not replace.
  std::string out = ">";
  EXPECT_EQ(pair.Server.RecvBuffer(out, 3, 1000), 0);
  EXPECT_EQ(out, ">abc");
  EXPECT_TRUE(pair.Server.CanRead(0)) << "buffered bytes count as readable";
  std::uint8_t byte = 0;
  EXPECT_EQ(pair.Server.RecvByte(byte, 1000), 0);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(pair.Server.RecvByte(byte, 1000), 0);
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(pair.Server.RecvBuffer(out, 0, 1000), 0) << "a count of 0 receives nothing";

  // A large exact read arrives in many pieces.
  std::string big(3 * 1024 * 1024 + 7, 'x');
  // As 31 is odd, 256 bytes in a row all differ, so a piece that arrives slightly shifted is
  // noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  std::string received;
  // Sends from a thread of its own, since 3 MiB may not fit the system's buffers and the send
  // would then wait for a reader.
  std::thread sender([&] { pair.Client.SendString(big); });
  EXPECT_EQ(pair.Server.RecvBuffer(received, static_cast<std::int32_t>(big.size()), 5000), 0);
  sender.join();
  EXPECT_EQ(received, big);
}

TEST(TcpSocket, TimeOutPeerCloseAndOverlongLineGiveTheirCodes) {
  TSocketPair pair;
  std::uint8_t byte = 0;
  EXPECT_EQ(pair.Server.RecvByte(byte, 50), sys::ErrTimedOut);
  EXPECT_EQ(pair.Server.LastError(), 10060);
  EXPECT_FALSE(pair.Server.CanRead(20));
  EXPECT_EQ(pair.Server.LastError(), 0) << "a wait that times out is no error";

  pair.Server.MaxLineLength = 10;
  // 14 bytes without a line end exceed the limit of 10, so the read fails at once with
  // ErrNoBuffers and does not wait for the rest.
  pair.Client.SendString("01234567890123");
  EXPECT_EQ(pair.Server.RecvString(1000), "");
  EXPECT_EQ(pair.Server.LastError(), sys::ErrNoBuffers);
  pair.Server.MaxLineLength = 0;

  pair.Client.CloseSocket();
  std::string rest;
  // No more than 14 bytes were ever sent, so a count of 100 cannot be met. Even an orderly close
  // by the peer then counts as 10054.
  EXPECT_EQ(pair.Server.RecvBuffer(rest, 100, 1000), 10054);
  EXPECT_EQ(pair.Server.RecvString(1000), "");
  EXPECT_EQ(pair.Server.LastError(), 10054);
}

TEST(TcpSocket, AddressInUseIsReportedAs10048AndIpv6Binds) {
  TTcpSocket first;
  first.Bind("127.0.0.1", "0");
  first.Listen();
  ASSERT_EQ(first.LastError(), 0);
  TTcpSocket second;
  second.Bind("127.0.0.1", std::to_string(first.LocalPort()));
  EXPECT_EQ(second.LastError(), 10048);
  EXPECT_FALSE(second.LastErrorText().empty());
  second.Listen();
  EXPECT_NE(second.LastError(), 0);

  TTcpSocket nowhere;
  nowhere.Bind("no.such.host.invalid", "8072");
  EXPECT_NE(nowhere.LastError(), 0);
  EXPECT_FALSE(nowhere.CanRead(0));
  EXPECT_NE(nowhere.LastError(), 0) << "a wait without a socket fails at once";

  TSocketPair v6("::1");
  if (v6.Listener.LastError() != 0) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(v6.Client.SendString("six\r\n"), 0);
  EXPECT_EQ(v6.Server.RecvString(1000), "six");
  EXPECT_EQ(v6.Server.PeerAddress(), "::1");
}

TEST(TcpSocket, StalledPeerMakesASendFailAfterItsTimeOut) {
  TSocketPair pair;
  pair.Server.SendTimeoutMs = 200;
  std::string chunk(1 << 20, 'z');
  int rc = 0;
  // Up to 256 MiB in steps of 1 MiB, far more than the buffers are expected to take. The loop ends
  // at the first send that fails.
  for (int i = 0; i < 256 && rc == 0; ++i) rc = pair.Server.SendString(chunk);
  EXPECT_EQ(rc, 10060) << "the client never reads, so the send must give up";
}

TEST(TcpSocket, AbortWakesAReaderAndEndsEveryLaterOperation) {
  TSocketPair pair;
  std::uint8_t byte = 0;
  int rc = -1;
  std::thread reader([&] { rc = pair.Server.RecvByte(byte, 1000); });
  // Gives the reader time to block. Its own time-out is 1000 ms, so a result of 10054 and not
  // 10060 shows that the abort woke it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pair.Server.Abort();
  reader.join();
  EXPECT_EQ(rc, 10054);
  EXPECT_EQ(pair.Server.SendString("x"), 10054);
}

}  // namespace
}  // namespace mervane
