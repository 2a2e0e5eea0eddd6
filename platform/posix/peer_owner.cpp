// The peer's owner from the kernel: the socket whose local end is the peer's
// end of this connection carries the uid that owns it. Asked by sock_diag for
// that one connection, over one netlink socket that stays open for the life
// of the program: a look-up at every accept costs two system calls and never
// a descriptor, even when every other descriptor is taken. The TCP tables in
// /proc are never read: each holds every connection of the computer, and a
// flood of connections would make each look-up read all of them.
#include "net/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "net/tcp_socket.h"
#include "platform/posix/tcp_owner_table.h"

namespace mervane {

namespace {

// The kernel answers while the request is sent; this is for a kernel that
// has stopped scheduling us, so a handshake never hangs on it.
constexpr int AnswerPatienceMs = 200;

std::string ReadAccountText(unsigned uid) {
  std::string text = "uid " + std::to_string(uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    text += std::string(" (") + found->pw_name + ")";
  return text;
}

// The one netlink socket of the program, opened at the first look-up and
// kept; look-ups from several threads take turns.
class TOwnerLink {
 public:
  ~TOwnerLink() {
    if (FSocket >= 0) close(FSocket);
  }

  // The owner's uid, or why there is none.
  TOwnerAnswer Ask(const sockaddr_storage& end, const sockaddr_storage& remote, std::string& why) {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string request = OwnerRequest(end, remote, ++FSequence);
    if (request.empty()) {
      why = "not a TCP/IP connection";
      return {TOwnerAnswer::TKind::Failed, 0, EAFNOSUPPORT};
    }
    if (FSocket < 0) {
      FSocket = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
      if (FSocket < 0) {
        why = std::string("the kernel's socket table cannot be asked: ") + std::strerror(errno);
        return {TOwnerAnswer::TKind::Failed, 0, errno};
      }
    }
    if (send(FSocket, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
      why = std::string("the kernel's socket table: ") + std::strerror(errno);
      return {TOwnerAnswer::TKind::Failed, 0, errno};
    }
    alignas(nlmsghdr) char answer[8192];
    for (;;) {
      const ssize_t got = recv(FSocket, answer, sizeof answer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) {
        pollfd wait{FSocket, POLLIN, 0};
        if (poll(&wait, 1, AnswerPatienceMs) > 0) continue;
        why = "the kernel's socket table did not answer";
        return {TOwnerAnswer::TKind::Failed, 0, ETIMEDOUT};
      }
      if (got < 0) {
        // ENOBUFS: answers were lost; what follows is read afresh.
        why = std::string("the kernel's socket table: ") + std::strerror(errno);
        return {TOwnerAnswer::TKind::Failed, 0, errno};
      }
      // An answer to an earlier request that gave up waiting is passed over.
      const TOwnerAnswer read = ReadOwnerAnswer(answer, static_cast<std::size_t>(got), FSequence);
      if (read.Kind == TOwnerAnswer::TKind::Other) continue;
      if (read.Kind == TOwnerAnswer::TKind::NotFound)
        why = "no socket of this computer has that end (it closed, or is on another computer)";
      if (read.Kind == TOwnerAnswer::TKind::Failed)
        why = std::string("the kernel's socket table: ") + std::strerror(read.Error);
      return read;
    }
  }

  // "uid 65534 (nobody)"; the accounts database is read once per uid (it
  // may be a file to open, or a directory service to ask).
  std::string AccountText(unsigned uid) {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& [known, text] : FAccounts)
      if (known == uid) return text;
    if (FAccounts.size() >= MostAccounts) FAccounts.erase(FAccounts.begin());
    FAccounts.emplace_back(uid, ReadAccountText(uid));
    return FAccounts.back().second;
  }

 private:
  static constexpr std::size_t MostAccounts = 64;
  std::vector<std::pair<unsigned, std::string>> FAccounts;
  std::mutex FLock;
  int FSocket = -1;
  std::uint32_t FSequence = 0;
};

TOwnerLink& OwnerLink() {
  static TOwnerLink link;
  return link;
}

}  // namespace

std::string OwnerRequest(const sockaddr_storage& end, const sockaddr_storage& remote,
                         std::uint32_t sequence) {
  const int family = end.ss_family;
  if ((family != AF_INET && family != AF_INET6) || remote.ss_family != family) return {};
  struct {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
  } message{};
  message.Header.nlmsg_len = sizeof message;
  message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.Header.nlmsg_flags = NLM_F_REQUEST;
  message.Header.nlmsg_seq = sequence;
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
  return std::string(reinterpret_cast<const char*>(&message), sizeof message);
}

TOwnerAnswer ReadOwnerAnswer(const void* answer, std::size_t size, std::uint32_t sequence) {
  // One request gives one message; whatever else a datagram holds is not ours.
  const auto* header = static_cast<const nlmsghdr*>(answer);
  auto left = static_cast<unsigned>(size);
  for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_seq != sequence) continue;
    if (header->nlmsg_type == NLMSG_ERROR) {
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
      if (error == ENOENT) return {TOwnerAnswer::TKind::NotFound, 0, error};
      return {TOwnerAnswer::TKind::Failed, 0, error};
    }
    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return {TOwnerAnswer::TKind::Owner,
              static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid, 0};
  }
  return {};
}

namespace {

// An end as the socket recorded it (numeric text, as inet_ntop wrote it);
// false when it recorded none.
bool RecordedEnd(const std::string& address, int port, sockaddr_storage& end) {
  if (address.empty() || port <= 0 || port > 65535) return false;
  end = {};
  auto* in = reinterpret_cast<sockaddr_in*>(&end);
  if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    return true;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&end);
  if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) != 1) return false;
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(static_cast<std::uint16_t>(port));
  return true;
}

// The agent never changes its user: asked once.
uid_t OwnUid() {
  static const uid_t own = geteuid();
  return own;
}

}  // namespace

TPeerOwner FindPeerOwner(const TTcpSocket& socket) {
  sockaddr_storage ours{}, theirs{};
  // The ends read at accept serve; only a socket that recorded none is asked.
  if (!RecordedEnd(socket.LocalAddress(), socket.LocalPort(), ours) ||
      !RecordedEnd(socket.PeerAddress(), socket.PeerPort(), theirs)) {
    socklen_t oursSize = sizeof ours, theirsSize = sizeof theirs;
    if (getsockname(socket.Socket(), reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
        getpeername(socket.Socket(), reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0)
      return {TPeerOwnerKind::Unknown,
              std::string("the connection's ends: ") + std::strerror(errno)};
  }
  std::string why;
  // The peer's socket: its local end is our remote one.
  const TOwnerAnswer answer = OwnerLink().Ask(theirs, ours, why);
  if (answer.Kind != TOwnerAnswer::TKind::Owner) return {TPeerOwnerKind::Unknown, why};
  const TPeerOwnerKind kind =
      answer.Uid == OwnUid() ? TPeerOwnerKind::SameUser : TPeerOwnerKind::OtherUser;
  return {kind, OwnerLink().AccountText(answer.Uid)};
}

}  // namespace mervane
