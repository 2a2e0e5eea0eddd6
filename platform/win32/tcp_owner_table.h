#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

#include <optional>
#include <string>

#include "net/peer_owner.h"
#include "platform/tcp_end.h"

namespace mervane {

// The process that owns the connection whose local end is `end` and remote
// end is `remote`, from the tables GetExtendedTcpTable gives with
// TCP_TABLE_OWNER_PID_CONNECTIONS (either may be null). None when no row has
// those two ends.
std::optional<DWORD> FindTcpOwnerPid(const MIB_TCPTABLE_OWNER_PID* table4,
                                     const MIB_TCP6TABLE_OWNER_PID* table6, const TTcpEnd& end,
                                     const TTcpEnd& remote);

// Same user: the peer's process runs under this program's user SID (from
// its token) and in this program's logon session. A program started as
// another account inside the user's session (runas) has the session but not
// the SID; any of the four that could not be read gives Unknown.
struct TProcessIdentity {
  std::optional<std::string> UserSid;  // the SID's bytes
  std::optional<DWORD> Session;
};
TPeerOwnerKind ComparePeerIdentity(const TProcessIdentity& theirs, const TProcessIdentity& ours);

}  // namespace mervane
