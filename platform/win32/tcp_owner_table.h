#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

#include <optional>

#include "platform/tcp_end.h"

namespace mervane {

// The process that owns the connection whose local end is `end` and remote
// end is `remote`, from the tables GetExtendedTcpTable gives with
// TCP_TABLE_OWNER_PID_CONNECTIONS (either may be null). None when no row has
// those two ends.
std::optional<DWORD> FindTcpOwnerPid(const MIB_TCPTABLE_OWNER_PID* table4,
                                     const MIB_TCP6TABLE_OWNER_PID* table6, const TTcpEnd& end,
                                     const TTcpEnd& remote);

}  // namespace mervane
