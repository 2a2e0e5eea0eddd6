#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mervane {

// One end of a TCP connection; an IPv4 address is held as ::ffff:a.b.c.d, so
// a dual-stack listener's end matches its IPv4 peer's.
struct TTcpEnd {
  std::array<std::uint8_t, 16> Address{};
  std::uint16_t Port = 0;
  bool operator==(const TTcpEnd&) const = default;
};

TTcpEnd TcpEndOf(const sockaddr_storage& address);

// The owner uid of the socket whose local end is `end` and remote end is
// `remote`, from the text of /proc/net/tcp or /proc/net/tcp6 (the kernel
// writes each address as 32-bit words in the host's byte order, the port in
// hex). None when no row has those two ends.
std::optional<unsigned> FindTcpOwnerUid(std::string_view table, const TTcpEnd& end,
                                        const TTcpEnd& remote);

}  // namespace mervane
