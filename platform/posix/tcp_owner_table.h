#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/tcp_end.h"

namespace mervane {

// The owner uid of the socket whose local end is `end` and remote end is
// `remote`, from the text of /proc/net/tcp or /proc/net/tcp6 (the kernel
// writes each address as 32-bit words in the host's byte order, the port in
// hex). None when no row has those two ends.
std::optional<unsigned> FindTcpOwnerUid(std::string_view table, const TTcpEnd& end,
                                        const TTcpEnd& remote);

}  // namespace mervane
