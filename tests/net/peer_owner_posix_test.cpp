// The peer's owner on Linux: the kernel's table read as it writes it, and a
// real client of this user and of another account.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "net/peer_owner.h"
#include "net/tcp_socket.h"
#include "platform/posix/tcp_owner_table.h"

namespace mervane {
namespace {

// As x86-64 Linux writes them (addresses in the host's byte order).
constexpr const char* Tcp4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F88 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "11 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1F88 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
    "12 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:9C40 0100007F:1F88 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "13 1 0 20 4 30 10 -1\n";
constexpr const char* Tcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:9C41 00000000000000000000000001000000:1F88 01 "
    "00000000:00000000 00:00000000 00000000  1000        0 14 1 0 20 4 30 10 -1\n"
    "   1: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:1F88 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 15 1 0 20 4 30 10 -1\n";

TEST(PeerOwnerTable, FindsTheRowOfThePeersEnd) {
  const TTcpEnd server = TcpEndOfText("127.0.0.1", 8072);
  // The peer's row, not the server's own row of the same connection.
  EXPECT_EQ(FindTcpOwnerUid(Tcp4, TcpEndOfText("127.0.0.1", 40000), server), 65534u);
  EXPECT_EQ(FindTcpOwnerUid(Tcp4, server, TcpEndOfText("127.0.0.1", 40000)), 0u);
  // IPv6, and an IPv4 peer of a dual-stack socket written as ::ffff:127.0.0.1.
  EXPECT_EQ(FindTcpOwnerUid(Tcp6, TcpEndOfText("::1", 40001), TcpEndOfText("::1", 8072)), 1000u);
  EXPECT_EQ(FindTcpOwnerUid(Tcp6, TcpEndOfText("127.0.0.1", 40002), server), 1001u);
  // No such connection: no owner, never a guess.
  EXPECT_EQ(FindTcpOwnerUid(Tcp4, TcpEndOfText("127.0.0.1", 40003), server), std::nullopt);
  EXPECT_EQ(
      FindTcpOwnerUid(Tcp4, TcpEndOfText("127.0.0.1", 40000), TcpEndOfText("127.0.0.1", 8073)),
      std::nullopt);
  EXPECT_EQ(FindTcpOwnerUid("", server, server), std::nullopt);
  EXPECT_EQ(FindTcpOwnerUid("   0: 0100007F:9C40 0100007F:1F88 01 x y z",
                            TcpEndOfText("127.0.0.1", 40000), server),
            std::nullopt)
      << "a cut line";
}

class PeerOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    Listener.Bind("127.0.0.1", "0");
    Listener.Listen();
    ASSERT_EQ(Listener.LastError(), 0);
    Port = std::to_string(Listener.LocalPort());
  }
  TTcpSocket Listener;
  std::string Port;
};

TEST_F(PeerOwner, AClientOfThisUserIsTheSameUser) {
  TTcpSocket client, accepted;
  client.Connect("127.0.0.1", Port);
  ASSERT_TRUE(Listener.CanRead(10000));
  accepted.Attach(Listener.Accept());
  TPeerOwner owner = FindPeerOwner(accepted);
  EXPECT_EQ(owner.Kind, TPeerOwnerKind::SameUser) << owner.Account;
  EXPECT_EQ(owner.Account.rfind("uid " + std::to_string(geteuid()), 0), 0u) << owner.Account;
}

TEST_F(PeerOwner, AClientOfAnotherAccountIsAnotherUser) {
  if (geteuid() != 0 || access("/usr/sbin/runuser", X_OK) != 0)
    GTEST_SKIP() << "needs root and runuser to start a client as nobody";
  const std::string command =
      "/usr/sbin/runuser -u nobody -- /usr/bin/python3 -c \"import socket,time; "
      "s=socket.create_connection(('127.0.0.1'," +
      Port + ")); s.recv(1)\"";
  FILE* client = popen(command.c_str(), "r");
  ASSERT_NE(client, nullptr);
  TTcpSocket accepted;
  ASSERT_TRUE(Listener.CanRead(10000));
  accepted.Attach(Listener.Accept());
  TPeerOwner owner = FindPeerOwner(accepted);
  accepted.CloseSocket();
  pclose(client);
  EXPECT_EQ(owner.Kind, TPeerOwnerKind::OtherUser) << owner.Account;
  EXPECT_EQ(owner.Account, "uid 65534 (nobody)");
}

}  // namespace
}  // namespace mervane
