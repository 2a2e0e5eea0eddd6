// The peer's owner on Windows: the lookup in GetExtendedTcpTable's tables,
// given faked tables (a process id given again included) and a table read
// that keeps growing, and a real client of this program's own session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/peer_owner.h"
#include "net/tcp_socket.h"
#include "platform/win32/tcp_owner_table.h"

namespace mervane {
namespace {

MIB_TCPROW_OWNER_MODULE Row4(const char* local, u_short localPort, const char* remote,
                             u_short remotePort, DWORD pid, LONGLONG created = 0) {
  MIB_TCPROW_OWNER_MODULE row{};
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
  row.liCreateTimestamp.QuadPart = created;
  return row;
}

LONGLONG FiletimeNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) |
                               now.dwLowDateTime);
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
  std::vector<char> buffer4 = Table<MIB_TCPTABLE_OWNER_MODULE>(std::vector<MIB_TCPROW_OWNER_MODULE>{
      Row4("127.0.0.1", 8072, "127.0.0.1", 40000, 100),        // the server's own end
      Row4("127.0.0.1", 40000, "127.0.0.1", 8072, 200, 1234),  // the peer's end
      Row4("127.0.0.1", 40001, "127.0.0.1", 8073, 300),
  });
  MIB_TCP6ROW_OWNER_MODULE row6{};
  inet_pton(AF_INET6, "::1", row6.ucLocalAddr);
  inet_pton(AF_INET6, "::1", row6.ucRemoteAddr);
  row6.dwLocalPort = htons(40002);
  row6.dwRemotePort = htons(8072);
  row6.dwOwningPid = 400;
  std::vector<char> buffer6 =
      Table<MIB_TCP6TABLE_OWNER_MODULE>(std::vector<MIB_TCP6ROW_OWNER_MODULE>{row6});
  const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_MODULE*>(buffer4.data());
  const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_MODULE*>(buffer6.data());

  const auto pid = [&](const TTcpEnd& end, const TTcpEnd& remote) -> std::optional<DWORD> {
    const auto row = FindTcpOwner(table4, table6, end, remote);
    if (!row) return std::nullopt;
    return row->Pid;
  };
  const TTcpEnd server = TcpEndOfText("127.0.0.1", 8072);
  EXPECT_EQ(pid(TcpEndOfText("127.0.0.1", 40000), server), 200u);
  EXPECT_EQ(FindTcpOwner(table4, table6, TcpEndOfText("127.0.0.1", 40000), server)->SocketCreated,
            1234);
  EXPECT_EQ(pid(server, TcpEndOfText("127.0.0.1", 40000)), 100u);
  EXPECT_EQ(pid(TcpEndOfText("::1", 40002), TcpEndOfText("::1", 8072)), 400u);
  EXPECT_EQ(pid(TcpEndOfText("127.0.0.1", 40001), server), std::nullopt);
  EXPECT_EQ(pid(TcpEndOfText("127.0.0.1", 40003), server), std::nullopt);
  EXPECT_EQ(FindTcpOwner(nullptr, nullptr, TcpEndOfText("127.0.0.1", 40000), server), std::nullopt);
}

// The socket's process ended and Windows gave its id to a process of this
// user's session, here this test itself: a socket older than the process
// that now has the id is not this user's, however the process looks.
TEST(PeerOwnerTable, AProcessYoungerThanItsSocketDidNotMakeIt) {
  const TTcpEnd peer = TcpEndOfText("127.0.0.1", 40000);
  const TTcpEnd server = TcpEndOfText("127.0.0.1", 8072);
  const DWORD me = GetCurrentProcessId();
  const LONGLONG hour = 36'000'000'000LL;  // in 100-ns steps
  struct TCase {
    const char* Name;
    LONGLONG SocketCreated;
    TPeerOwnerKind Expected;
  };
  for (const TCase& c : {
           TCase{"made by this process", FiletimeNow(), TPeerOwnerKind::SameUser},
           TCase{"made before this process started: its id was reused",
                 FiletimeNow() - 24 * hour * 365, TPeerOwnerKind::Unknown},
       }) {
    std::vector<char> buffer = Table<MIB_TCPTABLE_OWNER_MODULE>(
        std::vector<MIB_TCPROW_OWNER_MODULE>{Row4("127.0.0.1", 40000, "127.0.0.1", 8072, me, 0)});
    auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_MODULE*>(buffer.data());
    table->table[0].liCreateTimestamp.QuadPart = c.SocketCreated;
    const TPeerOwner owner = OwnerFromTcpTable(table, nullptr, peer, server);
    EXPECT_EQ(owner.Kind, c.Expected) << c.Name << ": " << owner.Account;
  }
  using enum TOwnerAge;
  EXPECT_EQ(CompareOwnerAge(100, 99), Fits);
  EXPECT_EQ(CompareOwnerAge(100, 100), Fits);
  EXPECT_EQ(CompareOwnerAge(100, 101), Reused);
  EXPECT_EQ(CompareOwnerAge(100, std::nullopt), Unknown);
  EXPECT_EQ(CompareOwnerAge(0, 101), NotGiven);
}

// Connections opened between the call that measures the table and the one
// that reads it make it too small again: read again, each time as large as
// asked plus a margin; a read that keeps failing gives its error.
TEST(PeerOwnerTable, TheTableIsReadAgainUntilItFits) {
  struct TCase {
    const char* Name;
    DWORD GrowthPerCall;  // bytes the table grows by between calls
    DWORD Failure;        // NO_ERROR, or what every call answers
    DWORD Expected;
  };
  for (const TCase& c : {
           TCase{"quiet", 0, NO_ERROR, NO_ERROR},
           TCase{"40 connections a call", 40 * sizeof(MIB_TCP6ROW_OWNER_MODULE), NO_ERROR,
                 NO_ERROR},
           TCase{"4,000 connections a call", 4000 * sizeof(MIB_TCP6ROW_OWNER_MODULE), NO_ERROR,
                 NO_ERROR},
           TCase{"refused", 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
       }) {
    DWORD needed = 5000;
    int calls = 0;
    const TTcpTableRead read = ReadTcpTable([&](void* buffer, DWORD* size) -> DWORD {
      ++calls;
      if (c.Failure != NO_ERROR) return c.Failure;
      needed += c.GrowthPerCall;
      if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
      }
      std::memset(buffer, 0, needed);
      return NO_ERROR;
    });
    EXPECT_EQ(read.Error, c.Expected) << c.Name;
    EXPECT_EQ(read.Table.empty(), c.Expected != NO_ERROR) << c.Name;
    EXPECT_LE(calls, 8) << c.Name;
  }
  // A table that outgrows every try is not waited for.
  int calls = 0;
  const TTcpTableRead read = ReadTcpTable([&](void*, DWORD* size) -> DWORD {
    ++calls;
    *size += 1;
    return ERROR_INSUFFICIENT_BUFFER;
  });
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(read.Error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(read.Table.empty());
}

TEST(PeerOwnerTable, SameUserNeedsTheUserSidAndTheSession) {
  using enum TPeerOwnerKind;
  const TProcessIdentity me{std::string("S-me"), 1, std::nullopt};
  struct TCase {
    const char* Name;
    TProcessIdentity Theirs;
    TPeerOwnerKind Expected;
  };
  for (const TCase& c : {
           TCase{"same SID, same session", {std::string("S-me"), 1, std::nullopt}, SameUser},
           TCase{"runas: another SID in this session",
                 {std::string("S-other"), 1, std::nullopt},
                 OtherUser},
           TCase{"this SID in another session", {std::string("S-me"), 2, std::nullopt}, OtherUser},
           TCase{"SID unreadable", {std::nullopt, 1, std::nullopt}, Unknown},
           TCase{"session unreadable", {std::string("S-me"), std::nullopt, std::nullopt}, Unknown},
       })
    EXPECT_EQ(ComparePeerIdentity(c.Theirs, me), c.Expected) << c.Name;
  EXPECT_EQ(ComparePeerIdentity(me, {std::nullopt, 1, std::nullopt}), Unknown)
      << "our own SID unreadable";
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
  // The table read as the agent reads it names this process. (Wine gives
  // no creation time for the socket: 0.)
  sockaddr_storage ours{}, theirs{};
  int oursSize = sizeof ours, theirsSize = sizeof theirs;
  getsockname(static_cast<SOCKET>(accepted.Socket()), reinterpret_cast<sockaddr*>(&ours),
              &oursSize);
  getpeername(static_cast<SOCKET>(accepted.Socket()), reinterpret_cast<sockaddr*>(&theirs),
              &theirsSize);
  const TTcpTableRead read = ReadTcpTable([](void* buffer, DWORD* size) {
    return GetExtendedTcpTable(buffer, size, FALSE, AF_INET, TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0);
  });
  ASSERT_EQ(read.Error, static_cast<DWORD>(NO_ERROR));
  const auto row =
      FindTcpOwner(reinterpret_cast<const MIB_TCPTABLE_OWNER_MODULE*>(read.Table.data()), nullptr,
                   TcpEndOf(theirs), TcpEndOf(ours));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Pid, GetCurrentProcessId());
}

}  // namespace
}  // namespace mervane
