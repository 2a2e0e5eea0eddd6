#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace mervane {

// The kernel's table of sockets asked about one connection (sock_diag over
// netlink), as the peer owner look-up asks it: one request, one answer,
// matched by a sequence number, so a late answer to an earlier request is
// never taken for this one's.

// The request for the TCP socket whose local end is `end` and remote end is
// `remote` (both IPv4 or both IPv6; an IPv4 peer of a dual-stack socket is
// asked as ::ffff:a.b.c.d, which the kernel finds too). Empty for another
// family.
std::string OwnerRequest(const sockaddr_storage& end, const sockaddr_storage& remote,
                         std::uint32_t sequence);

struct TOwnerAnswer {
  enum class TKind {
    Owner,     // Uid owns the socket
    NotFound,  // the kernel has no such socket (it closed meanwhile, or is not on this computer)
    Failed,    // the kernel refused the request: Error is its errno
    Other,     // no answer to this request (another's, or cut): read on
  };
  TKind Kind = TKind::Other;
  unsigned Uid = 0;
  int Error = 0;
};
// What one datagram of answer (size bytes) says about request sequence.
TOwnerAnswer ReadOwnerAnswer(const void* answer, std::size_t size, std::uint32_t sequence);

}  // namespace mervane
