// The peer's owner on Linux: the kernel's answer read as it writes it, and
// a real client of this user and of another account.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>

#include "net/peer_owner.h"
#include "net/tcp_socket.h"
#include "platform/posix/tcp_owner_table.h"

namespace mervane {
namespace {

// A datagram of answer as the kernel writes it: messages of the given
// sequence numbers; a uid for an answer, an errno (negative) for an error.
std::string Answer(std::initializer_list<std::pair<std::uint32_t, long>> messages) {
  std::string bytes;
  for (const auto& [sequence, value] : messages) {
    std::string message;
    nlmsghdr header{};
    header.nlmsg_seq = sequence;
    if (value < 0) {
      nlmsgerr error{};
      error.error = static_cast<int>(value);
      header.nlmsg_type = NLMSG_ERROR;
      header.nlmsg_len = NLMSG_LENGTH(sizeof error);
      message.assign(NLMSG_ALIGN(header.nlmsg_len), '\0');
      std::memcpy(message.data() + NLMSG_HDRLEN, &error, sizeof error);
    } else {
      inet_diag_msg diag{};
      diag.idiag_uid = static_cast<std::uint32_t>(value);
      header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
      header.nlmsg_len = NLMSG_LENGTH(sizeof diag);
      message.assign(NLMSG_ALIGN(header.nlmsg_len), '\0');
      std::memcpy(message.data() + NLMSG_HDRLEN, &diag, sizeof diag);
    }
    std::memcpy(message.data(), &header, sizeof header);
    bytes += message;
  }
  return bytes;
}

TOwnerAnswer Read(const std::string& answer, std::uint32_t sequence) {
  alignas(nlmsghdr) char buffer[512];
  std::memcpy(buffer, answer.data(), answer.size());
  return ReadOwnerAnswer(buffer, answer.size(), sequence);
}

TEST(PeerOwnerAnswer, OnlyTheAnswerToThisRequestCounts) {
  using TKind = TOwnerAnswer::TKind;
  EXPECT_EQ(Read(Answer({{7, 65534}}), 7).Kind, TKind::Owner);
  EXPECT_EQ(Read(Answer({{7, 65534}}), 7).Uid, 65534u);
  // A late answer to a request that gave up is never taken for this one's.
  EXPECT_EQ(Read(Answer({{6, 0}}), 7).Kind, TKind::Other);
  EXPECT_EQ(Read(Answer({{6, 0}, {7, 1000}}), 7).Uid, 1000u);
  // No such socket (closed meanwhile), and a refusal of the kernel.
  EXPECT_EQ(Read(Answer({{7, -ENOENT}}), 7).Kind, TKind::NotFound);
  const TOwnerAnswer refused = Read(Answer({{7, -EPERM}}), 7);
  EXPECT_EQ(refused.Kind, TKind::Failed);
  EXPECT_EQ(refused.Error, EPERM);
  // Cut short: nothing to read.
  EXPECT_EQ(Read(Answer({{7, 65534}}).substr(0, 20), 7).Kind, TKind::Other);
  EXPECT_EQ(Read("", 7).Kind, TKind::Other);
}

TEST(PeerOwnerAnswer, TheRequestNamesThePeersSocket) {
  sockaddr_storage end{}, remote{};
  auto* a = reinterpret_cast<sockaddr_in*>(&end);
  auto* b = reinterpret_cast<sockaddr_in*>(&remote);
  a->sin_family = b->sin_family = AF_INET;
  a->sin_port = htons(40000);
  b->sin_port = htons(8072);
  inet_pton(AF_INET, "127.0.0.1", &a->sin_addr);
  inet_pton(AF_INET, "127.0.0.2", &b->sin_addr);
  const std::string request = OwnerRequest(end, remote, 9);
  struct TMessage {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
  } message{};
  ASSERT_EQ(request.size(), sizeof message);
  std::memcpy(&message, request.data(), sizeof message);
  EXPECT_EQ(message.Header.nlmsg_seq, 9u);
  EXPECT_EQ(message.Header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
  EXPECT_EQ(message.Request.sdiag_family, AF_INET);
  EXPECT_EQ(message.Request.sdiag_protocol, IPPROTO_TCP);
  EXPECT_EQ(ntohs(message.Request.id.idiag_sport), 40000);
  EXPECT_EQ(ntohs(message.Request.id.idiag_dport), 8072);
  EXPECT_EQ(std::memcmp(message.Request.id.idiag_dst, &b->sin_addr, 4), 0);
  // Not a TCP/IP connection: nothing to ask.
  sockaddr_storage local{};
  local.ss_family = AF_UNIX;
  EXPECT_EQ(OwnerRequest(local, local, 1), "");
}

// Descriptors open in this process now.
int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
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

// The ends recorded at accept are what is asked about: the look-up needs
// nothing more of the socket (an IPv6 client's ends included).
TEST_F(PeerOwner, TheEndsRecordedAtAcceptAreEnough) {
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    TTcpSocket listener, client, probe;
    listener.Bind(address, "0");
    listener.Listen();
    if (listener.LastError() != 0) continue;  // no IPv6 loopback here
    client.Connect(address, std::to_string(listener.LocalPort()));
    ASSERT_TRUE(listener.CanRead(10000));
    probe.Attach(listener.Accept());
    const TSocketHandle handle = probe.Release();
    const TPeerOwner owner = FindPeerOwner(probe);
    close(static_cast<int>(handle));
    EXPECT_EQ(owner.Kind, TPeerOwnerKind::SameUser) << owner.Account;
  }
}

// One netlink socket for every look-up, open once the first was made: a
// look-up never needs a descriptor, not even when none is left.
TEST_F(PeerOwner, LookUpsKeepOneDescriptorAndNeedNoNewOne) {
  TTcpSocket client, accepted;
  client.Connect("127.0.0.1", Port);
  ASSERT_TRUE(Listener.CanRead(10000));
  accepted.Attach(Listener.Accept());
  ASSERT_EQ(FindPeerOwner(accepted).Kind, TPeerOwnerKind::SameUser);
  const int before = OpenDescriptors();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(FindPeerOwner(accepted).Kind, TPeerOwnerKind::SameUser);
  EXPECT_EQ(OpenDescriptors(), before);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = 0;
  while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const int probe = dup(0);
  const TPeerOwner owner = FindPeerOwner(accepted);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  if (probe >= 0) close(probe);
  EXPECT_EQ(probe, -1) << "no descriptor was left";
  EXPECT_EQ(owner.Kind, TPeerOwnerKind::SameUser) << owner.Account;
}

TEST_F(PeerOwner, AClosedPeerHasNoOwnerAndSaysWhy) {
  TTcpSocket client, accepted;
  client.Connect("127.0.0.1", Port);
  ASSERT_TRUE(Listener.CanRead(10000));
  accepted.Attach(Listener.Accept());
  client.Abort();
  client.CloseSocket();
  const TPeerOwner owner = FindPeerOwner(accepted);
  EXPECT_EQ(owner.Kind, TPeerOwnerKind::Unknown);
  EXPECT_FALSE(owner.Account.empty()) << "the reason, for the log";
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
