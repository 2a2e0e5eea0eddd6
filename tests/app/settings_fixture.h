#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/tcp_socket.h"

namespace mervane::test {

// A TCP port on 127.0.0.1 that was free a moment ago, for a settings store:
// a stored port must be a real one (1-65535), so "0" no longer asks for any.
inline std::string FreeLocalPort() {
  TTcpSocket socket;
  socket.Bind("127.0.0.1", "0");
  return std::to_string(socket.LocalPort());
}

// Direct access to the settings key of this system (the registry key under
// Wine, the settings file on Linux), bypassing the code under test.
void UseScratchSettingsLocation();  // a private place for this test program
void RemoveSettingsKey();
void CreateEmptySettingsKey();
// Makes the key impossible to create or write, even for an administrator or
// root; answers the key's (or file's) name as a save error names it.
std::string MakeSettingsKeyUnwritable();
void MakeSettingsKeyWritable();
// Makes the start-at-log-on store impossible to write, as above; answers the
// place a failure names, or nothing where the system's store cannot be
// spoilt safely (the Run key of Wine's own HKCU).
std::string MakeAutorunUnwritable();
void MakeAutorunWritable();

enum class TRawKind { String, ExpandString, Dword };
// False when the store has no such kind of value (a file has no DWORDs).
bool PutRawValue(const std::string& name, const std::string& data, TRawKind kind);

struct TRawValue {
  std::string Name;
  std::string Data;
  TRawKind Kind;
};
std::vector<TRawValue> RawValues();

// The administrator's values: the policy key under Wine, on Linux the file in
// the folder PolicyDir names (the second of $XDG_CONFIG_DIRS, which
// UseScratchSettingsLocation points at scratch folders).
void RemovePolicy();
#ifndef _WIN32
std::string PolicyDir();
#endif
bool PutPolicyValue(const std::string& name, const std::string& data,
                    TRawKind kind = TRawKind::String);

}  // namespace mervane::test
