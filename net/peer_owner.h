#pragma once

#include <string>

namespace mervane {

class TTcpSocket;

// Whose program holds the other end of a connection to this computer.
enum class TPeerOwnerKind {
  SameUser,   // this user's own program (on Windows: this logon session)
  OtherUser,  // another account's program
  Unknown     // the system has no owner for that end (not found, or a remote peer)
};

struct TPeerOwner {
  TPeerOwnerKind Kind = TPeerOwnerKind::Unknown;
  // For the log: the other account ("uid 65534 (nobody)", "session 2 (anna)"),
  // or why no owner was found.
  std::string Account;
};

// Looks up the owner of the peer's end of an accepted connection in the
// system's table of TCP connections (Linux: the socket's owner uid; Windows:
// the logon session of the owning process). Reads the table each call: meant
// for the handshake, never for each message. On Linux the ends the socket
// recorded when it was attached are used; only one that recorded none is
// asked for them.
TPeerOwner FindPeerOwner(const TTcpSocket& socket);

}  // namespace mervane
