#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

#include <array>
#include <cstdint>
#include <optional>

namespace mervane {

// One end of a TCP connection; an IPv4 address is held as ::ffff:a.b.c.d, so
// a dual-stack listener's end matches its IPv4 peer's.
struct TTcpEnd {
  std::array<std::uint8_t, 16> Address{};
  std::uint16_t Port = 0;
  bool operator==(const TTcpEnd&) const = default;
};

TTcpEnd TcpEndOf(const sockaddr_storage& address);

// The process that owns the connection whose local end is `end` and remote
// end is `remote`, from the tables GetExtendedTcpTable gives with
// TCP_TABLE_OWNER_PID_CONNECTIONS (either may be null). None when no row has
// those two ends.
std::optional<DWORD> FindTcpOwnerPid(const MIB_TCPTABLE_OWNER_PID* table4,
                                     const MIB_TCP6TABLE_OWNER_PID* table6, const TTcpEnd& end,
                                     const TTcpEnd& remote);

}  // namespace mervane
