// The peer's owner from the kernel: the socket whose local end is the peer's
// end of this connection carries the uid that owns it. Asked by sock_diag for
// that one connection; where that is not to be had, found in /proc/net/tcp
// and tcp6, read in full.
#include "net/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "net/tcp_socket.h"
#include "platform/posix/tcp_owner_table.h"

namespace mervane {

namespace {

bool ParseHexWord(std::string_view text, std::uint32_t& value) {
  if (text.size() != 8) return false;
  value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// "0100007F:1F90" or the 32-digit IPv6 form.
bool ParseEnd(std::string_view text, TTcpEnd& end) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view address = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 4) return false;
  std::uint32_t portValue = 0;
  if (!ParseHexWord(std::string(8 - port.size(), '0') + std::string(port), portValue)) return false;
  end = TTcpEnd{};
  end.Port = static_cast<std::uint16_t>(portValue);
  std::uint32_t word = 0;
  if (address.size() == 8) {
    if (!ParseHexWord(address, word)) return false;
    end.Address[10] = end.Address[11] = 0xff;
    std::memcpy(end.Address.data() + 12, &word, 4);
    return true;
  }
  if (address.size() != 32) return false;
  for (int i = 0; i < 4; ++i) {
    if (!ParseHexWord(address.substr(static_cast<std::size_t>(i) * 8, 8), word)) return false;
    std::memcpy(end.Address.data() + i * 4, &word, 4);
  }
  return true;
}

std::string ReadAll(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string AccountText(unsigned uid) {
  std::string text = "uid " + std::to_string(uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    text += std::string(" (") + found->pw_name + ")";
  return text;
}

// The kernel's answer for exactly one connection (sock_diag): far cheaper
// than reading the whole table, which holds every connection of the
// computer. None when the kernel cannot be asked this way.
std::optional<unsigned> AskKernelForOwner(const sockaddr_storage& end,
                                          const sockaddr_storage& remote) {
  const int family = end.ss_family;
  if (family != AF_INET && family != AF_INET6) return std::nullopt;
  const int link = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (link < 0) return std::nullopt;
  struct {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
  } message{};
  message.Header.nlmsg_len = sizeof message;
  message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.Header.nlmsg_flags = NLM_F_REQUEST;
  message.Request.sdiag_family = static_cast<std::uint8_t>(family);
  message.Request.sdiag_protocol = IPPROTO_TCP;
  message.Request.idiag_states = ~0u;
  inet_diag_sockid& id = message.Request.id;
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&end);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&remote);
    id.idiag_sport = a->sin_port;
    id.idiag_dport = b->sin_port;
    std::memcpy(id.idiag_src, &a->sin_addr, 4);
    std::memcpy(id.idiag_dst, &b->sin_addr, 4);
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&end);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&remote);
    id.idiag_sport = a->sin6_port;
    id.idiag_dport = b->sin6_port;
    std::memcpy(id.idiag_src, &a->sin6_addr, 16);
    std::memcpy(id.idiag_dst, &b->sin6_addr, 16);
  }
  std::optional<unsigned> uid;
  timeval patience{1, 0};  // the kernel answers at once; never hang a handshake on it
  setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (send(link, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = recv(link, answer, sizeof answer, 0);
    if (got > 0) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
      if (NLMSG_OK(header, static_cast<unsigned>(got)) &&
          header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
        uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
    }
  }
  close(link);
  return uid;
}

}  // namespace

std::optional<unsigned> FindTcpOwnerUid(std::string_view table, const TTcpEnd& end,
                                        const TTcpEnd& remote) {
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t stop = table.find('\n', start);
    if (stop == std::string_view::npos) stop = table.size();
    std::string_view line = table.substr(start, stop - start);
    start = stop + 1;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() < 8) continue;
    TTcpEnd local, peer;
    if (!ParseEnd(fields[1], local) || !ParseEnd(fields[2], peer)) continue;  // the heading
    if (local != end || peer != remote) continue;
    char* after = nullptr;
    std::string uid(fields[7]);
    unsigned long value = std::strtoul(uid.c_str(), &after, 10);
    if (after == uid.c_str() || *after != '\0') continue;
    return static_cast<unsigned>(value);
  }
  return std::nullopt;
}

TPeerOwner FindPeerOwner(const TTcpSocket& socket) {
  sockaddr_storage ours{}, theirs{};
  socklen_t oursSize = sizeof ours, theirsSize = sizeof theirs;
  if (getsockname(socket.Socket(), reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
      getpeername(socket.Socket(), reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0)
    return {TPeerOwnerKind::Unknown, std::string("the connection's ends: ") + std::strerror(errno)};
  const TTcpEnd peerEnd = TcpEndOf(theirs), ourEnd = TcpEndOf(ours);
  std::optional<unsigned> uid = AskKernelForOwner(theirs, ours);
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (uid) break;
    uid = FindTcpOwnerUid(ReadAll(path), peerEnd, ourEnd);
  }
  if (!uid) return {TPeerOwnerKind::Unknown, "no socket in /proc/net/tcp, tcp6 has that end"};
  if (*uid == geteuid()) return {TPeerOwnerKind::SameUser, AccountText(*uid)};
  return {TPeerOwnerKind::OtherUser, AccountText(*uid)};
}

}  // namespace mervane
