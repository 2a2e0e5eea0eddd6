// The peer's owner on Windows: the lookup in GetExtendedTcpTable's tables,
// given faked tables, and a real client of this program's own session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/peer_owner.h"
#include "net/tcp_socket.h"
#include "platform/win32/tcp_owner_table.h"

namespace mervane {
namespace {

MIB_TCPROW_OWNER_PID Row4(const char* local, u_short localPort, const char* remote,
                          u_short remotePort, DWORD pid) {
  MIB_TCPROW_OWNER_PID row{};
  row.dwState = MIB_TCP_STATE_ESTAB;
  in_addr address{};
  inet_pton(AF_INET, local, &address);
  row.dwLocalAddr = address.s_addr;
  inet_pton(AF_INET, remote, &address);
  row.dwRemoteAddr = address.s_addr;
  // As the system gives them: network byte order in the low word.
  row.dwLocalPort = htons(localPort);
  row.dwRemotePort = htons(remotePort);
  row.dwOwningPid = pid;
  return row;
}

template <class TTable, class TRow>
std::vector<char> Table(const std::vector<TRow>& rows) {
  std::vector<char> buffer(sizeof(TTable) + rows.size() * sizeof(TRow));
  auto* table = reinterpret_cast<TTable*>(buffer.data());
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) table->table[i] = rows[i];
  return buffer;
}

TEST(PeerOwnerTable, FindsTheProcessOfThePeersEnd) {
  std::vector<char> buffer4 = Table<MIB_TCPTABLE_OWNER_PID>(std::vector<MIB_TCPROW_OWNER_PID>{
      Row4("127.0.0.1", 8072, "127.0.0.1", 40000, 100),  // the server's own end
      Row4("127.0.0.1", 40000, "127.0.0.1", 8072, 200),  // the peer's end
      Row4("127.0.0.1", 40001, "127.0.0.1", 8073, 300),
  });
  MIB_TCP6ROW_OWNER_PID row6{};
  inet_pton(AF_INET6, "::1", row6.ucLocalAddr);
  inet_pton(AF_INET6, "::1", row6.ucRemoteAddr);
  row6.dwLocalPort = htons(40002);
  row6.dwRemotePort = htons(8072);
  row6.dwOwningPid = 400;
  std::vector<char> buffer6 =
      Table<MIB_TCP6TABLE_OWNER_PID>(std::vector<MIB_TCP6ROW_OWNER_PID>{row6});
  const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer4.data());
  const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer6.data());

  const TTcpEnd server = TcpEndOfText("127.0.0.1", 8072);
  EXPECT_EQ(FindTcpOwnerPid(table4, table6, TcpEndOfText("127.0.0.1", 40000), server), 200u);
  EXPECT_EQ(FindTcpOwnerPid(table4, table6, server, TcpEndOfText("127.0.0.1", 40000)), 100u);
  EXPECT_EQ(FindTcpOwnerPid(table4, table6, TcpEndOfText("::1", 40002), TcpEndOfText("::1", 8072)),
            400u);
  EXPECT_EQ(FindTcpOwnerPid(table4, table6, TcpEndOfText("127.0.0.1", 40001), server),
            std::nullopt);
  EXPECT_EQ(FindTcpOwnerPid(table4, table6, TcpEndOfText("127.0.0.1", 40003), server),
            std::nullopt);
  EXPECT_EQ(FindTcpOwnerPid(nullptr, nullptr, TcpEndOfText("127.0.0.1", 40000), server),
            std::nullopt);
}

TEST(PeerOwnerTable, SameUserNeedsTheUserSidAndTheSession) {
  using enum TPeerOwnerKind;
  const TProcessIdentity me{std::string("S-me"), 1};
  struct TCase {
    const char* Name;
    TProcessIdentity Theirs;
    TPeerOwnerKind Expected;
  };
  for (const TCase& c : {
           TCase{"same SID, same session", {std::string("S-me"), 1}, SameUser},
           TCase{"runas: another SID in this session", {std::string("S-other"), 1}, OtherUser},
           TCase{"this SID in another session", {std::string("S-me"), 2}, OtherUser},
           TCase{"SID unreadable", {std::nullopt, 1}, Unknown},
           TCase{"session unreadable", {std::string("S-me"), std::nullopt}, Unknown},
       })
    EXPECT_EQ(ComparePeerIdentity(c.Theirs, me), c.Expected) << c.Name;
  EXPECT_EQ(ComparePeerIdentity(me, {std::nullopt, 1}), Unknown) << "our own SID unreadable";
}

TEST(PeerOwner, AClientOfThisProgramsSessionIsTheSameUser) {
  TTcpSocket listener, client, accepted;
  listener.Bind("127.0.0.1", "0");
  listener.Listen();
  ASSERT_EQ(listener.LastError(), 0);
  client.Connect("127.0.0.1", std::to_string(listener.LocalPort()));
  ASSERT_TRUE(listener.CanRead(10000));
  accepted.Attach(listener.Accept());
  TPeerOwner owner = FindPeerOwner(accepted);
  EXPECT_EQ(owner.Kind, TPeerOwnerKind::SameUser) << owner.Account;
}

}  // namespace
}  // namespace mervane
