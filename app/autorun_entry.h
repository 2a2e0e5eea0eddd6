#pragma once

#include <string>

namespace mervane {

// The start-at-log-on store of the system: the Run key of HKCU on Windows, the
// XDG autostart folder on Linux. Entries are named "Mervane<suffix>".

// Full path of the running executable, as the bytes the suffix is hashed from
// (the ANSI code page on Windows, the file system's bytes on Linux).
std::string ExecutablePathBytes();

// False also when the store cannot be opened.
bool AutorunEntryExists(const std::string& name);
// Makes the entry start this executable (its full path, quoted, no arguments).
// Raises std::runtime_error "Could not save start at log-on to <where>:
// <reason>", where names the entry's file or registry value.
void WriteAutorunEntry(const std::string& name);
// A missing entry is no error. Raises "Could not remove start at log-on from
// <where>: <reason>" when the entry stays.
void DeleteAutorunEntry(const std::string& name);

}  // namespace mervane
