#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/peer_owner.h"
#include "platform/tcp_end.h"

namespace mervane {

// The row of the connection whose local end is `end` and remote end is
// `remote`, from the tables GetExtendedTcpTable gives with
// TCP_TABLE_OWNER_MODULE_CONNECTIONS (either may be null): the owning
// process and when the socket was created (100-ns steps since 1601, as a
// FILETIME; 0 where the system does not say). None when no row has those
// two ends.
struct TTcpOwnerRow {
  DWORD Pid = 0;
  LONGLONG SocketCreated = 0;
};
std::optional<TTcpOwnerRow> FindTcpOwner(const MIB_TCPTABLE_OWNER_MODULE* table4,
                                         const MIB_TCP6TABLE_OWNER_MODULE* table6,
                                         const TTcpEnd& end, const TTcpEnd& remote);

// A whole table read by read (GetExtendedTcpTable for one family, given a
// buffer and its size in bytes, which it sets to what it needs when that is
// more): tried again while connections come between the calls, each time as
// large as the call asked plus a margin, a bounded number of times. Error is
// NO_ERROR with the table, else the last call's error.
struct TTcpTableRead {
  std::vector<char> Table;
  DWORD Error = NO_ERROR;
};
using TReadTcpTable = std::function<DWORD(void* buffer, DWORD* size)>;
TTcpTableRead ReadTcpTable(const TReadTcpTable& read);

// Same user: the peer's process runs under this program's user SID (from
// its token) and in this program's logon session. A program started as
// another account inside the user's session (runas) has the session but not
// the SID; any of the four that could not be read gives Unknown.
struct TProcessIdentity {
  std::optional<std::string> UserSid;  // the SID's bytes
  std::optional<DWORD> Session;
  std::optional<LONGLONG> Created;  // as TTcpOwnerRow::SocketCreated
};
TPeerOwnerKind ComparePeerIdentity(const TProcessIdentity& theirs, const TProcessIdentity& ours);

// Whether the process a row names can have made its socket. A process made
// after the socket is not the one that made it: its id was freed by the
// socket's process that ended, and given again (any account's program may
// get it), so the socket's owner is not known.
enum class TOwnerAge {
  Fits,     // the process is older than the socket
  Reused,   // the process is younger than the socket: another one's id
  Unknown,  // the process's creation time could not be read
  NotGiven  // the table gives no creation time for the socket (0)
};
TOwnerAge CompareOwnerAge(LONGLONG socketCreated, std::optional<LONGLONG> processCreated);

// The owner of the connection whose local end is end and remote end is
// remote, by tables already read: the process the row names is looked up
// now, its age against the socket's, then its user and session.
TPeerOwner OwnerFromTcpTable(const MIB_TCPTABLE_OWNER_MODULE* table4,
                             const MIB_TCP6TABLE_OWNER_MODULE* table6, const TTcpEnd& end,
                             const TTcpEnd& remote);

}  // namespace mervane
