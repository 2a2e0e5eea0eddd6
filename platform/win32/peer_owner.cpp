// The peer's owner from the system's TCP table: the row whose local end is
// the peer's end of this connection names the owning process; its token's
// user SID and its logon session tell whose it is (a terminal server gives
// each user a session of their own; runas starts another account's program
// inside the user's session).
#include "net/peer_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>
#include <wtsapi32.h>

#include <cstring>
#include <vector>

#include "net/tcp_socket.h"
#include "platform/win32/tcp_owner_table.h"
#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

// The whole table of one address family; empty when it cannot be had.
std::vector<char> ReadTable(ULONG family) {
  std::vector<char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                       family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(size + 1024);  // connections come and go between the calls
    size = static_cast<DWORD>(buffer.size());
  }
  return {};
}

std::string SessionText(DWORD session) {
  std::string text = "session " + std::to_string(session);
  wchar_t* name = nullptr;
  DWORD bytes = 0;
  if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &name, &bytes) &&
      name) {
    if (*name) text += " (" + WideToUtf8(name) + ")";
    WTSFreeMemory(name);
  }
  return text;
}

// The user SID of a process's token, as bytes; none when the process or
// its token cannot be opened.
std::optional<std::string> ProcessUserSid(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  HANDLE token = nullptr;
  std::optional<std::string> sid;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
      if (IsValidSid(user)) sid = std::string(static_cast<const char*>(user), GetLengthSid(user));
    }
    CloseHandle(token);
  }
  CloseHandle(process);
  return sid;
}

std::optional<DWORD> ProcessSession(DWORD pid) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
  return session;
}

std::string SidText(const std::string& sid) {
  std::string text;
  char* printed = nullptr;
  if (ConvertSidToStringSidA(const_cast<char*>(sid.data()), &printed) && printed) {
    text = printed;
    LocalFree(printed);
  }
  return text;
}

}  // namespace

TPeerOwnerKind ComparePeerIdentity(const TProcessIdentity& theirs, const TProcessIdentity& ours) {
  if (!theirs.UserSid || !ours.UserSid || !theirs.Session || !ours.Session)
    return TPeerOwnerKind::Unknown;
  if (*theirs.UserSid == *ours.UserSid && *theirs.Session == *ours.Session)
    return TPeerOwnerKind::SameUser;
  return TPeerOwnerKind::OtherUser;
}

std::optional<DWORD> FindTcpOwnerPid(const MIB_TCPTABLE_OWNER_PID* table4,
                                     const MIB_TCP6TABLE_OWNER_PID* table6, const TTcpEnd& end,
                                     const TTcpEnd& remote) {
  if (table4) {
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table4->table[i];
      if (TcpEnd4(&row.dwLocalAddr, static_cast<u_short>(row.dwLocalPort)) == end &&
          TcpEnd4(&row.dwRemoteAddr, static_cast<u_short>(row.dwRemotePort)) == remote)
        return row.dwOwningPid;
    }
  }
  if (table6) {
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
      if (TcpEnd6(row.ucLocalAddr, static_cast<u_short>(row.dwLocalPort)) == end &&
          TcpEnd6(row.ucRemoteAddr, static_cast<u_short>(row.dwRemotePort)) == remote)
        return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

TPeerOwner FindPeerOwner(const TTcpSocket& socket) {
  sockaddr_storage ours{}, theirs{};
  int oursSize = sizeof ours, theirsSize = sizeof theirs;
  const auto handle = static_cast<SOCKET>(socket.Socket());
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
      getpeername(handle, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0)
    return {TPeerOwnerKind::Unknown,
            "the connection's ends: socket error " + std::to_string(WSAGetLastError())};
  std::vector<char> table4 = ReadTable(AF_INET);
  std::vector<char> table6 = ReadTable(AF_INET6);
  std::optional<DWORD> pid = FindTcpOwnerPid(
      table4.empty() ? nullptr : reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table4.data()),
      table6.empty() ? nullptr : reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table6.data()),
      TcpEndOf(theirs), TcpEndOf(ours));
  // Process 0 is no program: a peer the system cannot name (under Wine, a
  // process that is not a Windows one).
  if (!pid || *pid == 0)
    return {TPeerOwnerKind::Unknown, "no process in the TCP table owns that end"};
  const TProcessIdentity peer{ProcessUserSid(*pid), ProcessSession(*pid)};
  const TProcessIdentity self{ProcessUserSid(GetCurrentProcessId()),
                              ProcessSession(GetCurrentProcessId())};
  std::string who = "process " + std::to_string(*pid);
  if (peer.Session) who = SessionText(*peer.Session) + ", " + who;
  if (peer.UserSid) who += ", user " + SidText(*peer.UserSid);
  if (!peer.UserSid)
    who += ": its user cannot be read";
  else if (!peer.Session)
    who += ": its logon session cannot be read";
  else if (!self.UserSid || !self.Session)
    who += ": this program's own user cannot be read";
  return {ComparePeerIdentity(peer, self), who};
}

}  // namespace mervane
