// The peer's owner from the system's TCP table: the row whose local end is
// the peer's end of this connection names the owning process and when the
// socket was made; a process younger than its socket is not its maker (the
// id was given again after the maker ended), else its token's user SID and
// its logon session tell whose it is (a terminal server gives each user a
// session of their own; runas starts another account's program inside the
// user's session).
#include "net/peer_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>
#include <wtsapi32.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "net/tcp_socket.h"
#include "platform/win32/tcp_owner_table.h"
#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

// Tries of one table read: connections that come between the call that
// measures and the one that reads make it too small again; past these the
// peer is refused with the reason.
constexpr int TableReadTries = 8;
// What a retry adds beyond what the call asked for: room for many
// connections opened meanwhile (a row is at most 192 bytes).
constexpr DWORD TableMargin = 64 * 1024;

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

FILETIME AsFiletime(LONGLONG time) {
  return {static_cast<DWORD>(time & 0xFFFFFFFF), static_cast<DWORD>(time >> 32)};
}

// A process's user SID (as bytes), logon session and creation time, all
// read while one handle holds it, so they are of the same process; each
// none when it cannot be read.
TProcessIdentity ProcessIdentity(DWORD pid) {
  TProcessIdentity identity;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return identity;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user))
    identity.Created = static_cast<LONGLONG>(
        (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
      if (IsValidSid(sid))
        identity.UserSid = std::string(static_cast<const char*>(sid), GetLengthSid(sid));
    }
    CloseHandle(token);
  }
  // While the handle is open the id cannot be given to another process.
  DWORD session = 0;
  if (ProcessIdToSessionId(pid, &session)) identity.Session = session;
  CloseHandle(process);
  return identity;
}

std::string TimeText(LONGLONG time) {
  const FILETIME utc = AsFiletime(time);
  SYSTEMTIME at{};
  if (!FileTimeToSystemTime(&utc, &at)) return std::to_string(time);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", at.wYear, at.wMonth,
                at.wDay, at.wHour, at.wMinute, at.wSecond, at.wMilliseconds);
  return text;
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

TOwnerAge CompareOwnerAge(LONGLONG socketCreated, std::optional<LONGLONG> processCreated) {
  if (socketCreated == 0) return TOwnerAge::NotGiven;
  if (!processCreated) return TOwnerAge::Unknown;
  return *processCreated <= socketCreated ? TOwnerAge::Fits : TOwnerAge::Reused;
}

std::optional<TTcpOwnerRow> FindTcpOwner(const MIB_TCPTABLE_OWNER_MODULE* table4,
                                         const MIB_TCP6TABLE_OWNER_MODULE* table6,
                                         const TTcpEnd& end, const TTcpEnd& remote) {
  if (table4) {
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_MODULE& row = table4->table[i];
      if (TcpEnd4(&row.dwLocalAddr, static_cast<u_short>(row.dwLocalPort)) == end &&
          TcpEnd4(&row.dwRemoteAddr, static_cast<u_short>(row.dwRemotePort)) == remote)
        return TTcpOwnerRow{row.dwOwningPid, row.liCreateTimestamp.QuadPart};
    }
  }
  if (table6) {
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_MODULE& row = table6->table[i];
      if (TcpEnd6(row.ucLocalAddr, static_cast<u_short>(row.dwLocalPort)) == end &&
          TcpEnd6(row.ucRemoteAddr, static_cast<u_short>(row.dwRemotePort)) == remote)
        return TTcpOwnerRow{row.dwOwningPid, row.liCreateTimestamp.QuadPart};
    }
  }
  return std::nullopt;
}

TTcpTableRead ReadTcpTable(const TReadTcpTable& read) {
  TTcpTableRead result;
  DWORD size = 0;
  for (int attempt = 0; attempt < TableReadTries; ++attempt) {
    result.Error = read(result.Table.empty() ? nullptr : result.Table.data(), &size);
    if (result.Error == NO_ERROR && !result.Table.empty()) return result;
    // An empty buffer "fits" no table: its size is what the next call needs.
    if (result.Error != NO_ERROR && result.Error != ERROR_INSUFFICIENT_BUFFER) break;
    result.Table.resize(static_cast<std::size_t>(size) + size / 2 + TableMargin);
    size = static_cast<DWORD>(result.Table.size());
  }
  if (result.Error == NO_ERROR) result.Error = ERROR_INSUFFICIENT_BUFFER;
  result.Table.clear();
  return result;
}

TPeerOwner OwnerFromTcpTable(const MIB_TCPTABLE_OWNER_MODULE* table4,
                             const MIB_TCP6TABLE_OWNER_MODULE* table6, const TTcpEnd& end,
                             const TTcpEnd& remote) {
  const std::optional<TTcpOwnerRow> row = FindTcpOwner(table4, table6, end, remote);
  // Process 0 is no program: a peer the system cannot name (under Wine, a
  // process that is not a Windows one).
  if (!row || row->Pid == 0)
    return {TPeerOwnerKind::Unknown, "no process in the TCP table owns that end"};
  const TProcessIdentity peer = ProcessIdentity(row->Pid);
  std::string who = "process " + std::to_string(row->Pid);
  switch (CompareOwnerAge(row->SocketCreated, peer.Created)) {
    case TOwnerAge::Reused:
      return {TPeerOwnerKind::Unknown, who + " was started at " + TimeText(*peer.Created) +
                                           ", after its socket (" + TimeText(row->SocketCreated) +
                                           "): the process that made the socket has ended"};
    case TOwnerAge::Unknown:
      return {TPeerOwnerKind::Unknown, who + ": its start time cannot be read"};
    case TOwnerAge::NotGiven:
    case TOwnerAge::Fits:
      break;
  }
  const TProcessIdentity self = ProcessIdentity(GetCurrentProcessId());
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

TPeerOwner FindPeerOwner(const TTcpSocket& socket) {
  sockaddr_storage ours{}, theirs{};
  int oursSize = sizeof ours, theirsSize = sizeof theirs;
  const auto handle = static_cast<SOCKET>(socket.Socket());
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
      getpeername(handle, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0)
    return {TPeerOwnerKind::Unknown,
            "the connection's ends: socket error " + std::to_string(WSAGetLastError())};
  // The peer's end is in the table of its own family only.
  const ULONG family = theirs.ss_family;
  const TTcpTableRead read = ReadTcpTable([family](void* buffer, DWORD* size) {
    return GetExtendedTcpTable(buffer, size, FALSE, family, TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0);
  });
  if (read.Error != NO_ERROR)
    return {TPeerOwnerKind::Unknown,
            "the TCP table could not be read: error " + std::to_string(read.Error)};
  const void* table = read.Table.data();
  return OwnerFromTcpTable(
      family == AF_INET ? static_cast<const MIB_TCPTABLE_OWNER_MODULE*>(table) : nullptr,
      family == AF_INET6 ? static_cast<const MIB_TCP6TABLE_OWNER_MODULE*>(table) : nullptr,
      TcpEndOf(theirs), TcpEndOf(ours));
}

}  // namespace mervane
