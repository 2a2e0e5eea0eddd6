#pragma once

// What the two socket layers share: Winsock and the POSIX sockets give
// getaddrinfo, sockaddr_storage, inet_ntop and ntohs the same names and
// meaning. Include it after the system's socket headers; the portable core
// never sees these types.

#include <string>

#include "net/socket_system.h"

namespace mervane::socket_system {

// Hints for resolving a TCP address of either family; passive for a listener.
inline addrinfo StreamHints(bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (passive) hints.ai_flags = AI_PASSIVE;
  return hints;
}

// Offers the resolved addresses to tryOne in turn until one succeeds (tryOne
// answers 0) and frees the list; otherwise the answer is the last failure.
template <class TTry>
int TryInTurn(addrinfo* list, TTry tryOne) {
  int rc = ErrHostNotFound;
  for (addrinfo* ai = list; ai && rc != 0; ai = ai->ai_next) rc = tryOne(*ai);
  freeaddrinfo(list);
  return rc;
}

// The numeric address and the port of an IPv4 or IPv6 socket address; empty
// and 0 for any other.
inline void DescribeAddress(const sockaddr_storage& storage, std::string& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (storage.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  address = text;
}

// The numeric address and port that get (getsockname or getpeername) gives
// for the system's socket native; empty and 0 when it gives none. TLength is
// the system's type for the length of a socket address.
template <class TLength, class TGet, class TNative>
void Describe(TGet get, TNative native, std::string& address, int& port) {
  sockaddr_storage sa{};
  TLength len = sizeof sa;
  if (get(native, reinterpret_cast<sockaddr*>(&sa), &len) != 0) sa.ss_family = 0;
  DescribeAddress(sa, address, port);
}

}  // namespace mervane::socket_system
