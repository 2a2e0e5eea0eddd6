#pragma once

// One end of a TCP connection as both systems' owner tables name it. Include
// it after the system's socket headers (sockaddr_storage, ntohs, inet_pton).

#include <array>
#include <cstdint>
#include <cstring>

namespace mervane {

// An IPv4 address is held as ::ffff:a.b.c.d, so a dual-stack listener's end
// matches its IPv4 peer's.
struct TTcpEnd {
  std::array<std::uint8_t, 16> Address{};
  std::uint16_t Port = 0;
  bool operator==(const TTcpEnd&) const = default;
};

// From an IPv4 address of 4 bytes and a port, both in network order.
inline TTcpEnd TcpEnd4(const void* address, std::uint16_t port) {
  TTcpEnd end;
  end.Address[10] = end.Address[11] = 0xff;
  std::memcpy(end.Address.data() + 12, address, 4);
  end.Port = ntohs(port);
  return end;
}

// From an IPv6 address of 16 bytes and a port in network order.
inline TTcpEnd TcpEnd6(const void* address, std::uint16_t port) {
  TTcpEnd end;
  std::memcpy(end.Address.data(), address, 16);
  end.Port = ntohs(port);
  return end;
}

// The end of an IPv4 or IPv6 socket address; all zero for any other family.
inline TTcpEnd TcpEndOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return TcpEnd4(&in->sin_addr, in->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return TcpEnd6(&in6->sin6_addr, in6->sin6_port);
  }
  return {};
}

// The end of a numeric address ("127.0.0.1" or "::1") and a port in host
// order; all zero when the text is no address.
inline TTcpEnd TcpEndOfText(const char* address, std::uint16_t port) {
  std::uint8_t bytes[16] = {};
  const std::uint16_t networkPort = htons(port);
  if (inet_pton(AF_INET, address, bytes) == 1) return TcpEnd4(bytes, networkPort);
  if (inet_pton(AF_INET6, address, bytes) == 1) return TcpEnd6(bytes, networkPort);
  return {};
}

}  // namespace mervane
