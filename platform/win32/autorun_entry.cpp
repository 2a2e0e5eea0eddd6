// Start at log-on on Windows: a REG_SZ value under HKCU's Run key.
#include "app/autorun_entry.h"

#include <windows.h>

#include <stdexcept>

#include "platform/win32/registry_key.h"
#include "platform/win32/wide_text.h"

namespace mervane {

namespace {
const char* const RunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring ExecutablePathWide() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// what: "save start at log-on to" or "remove start at log-on from".
[[noreturn]] void ThrowNotSet(const char* what, const std::string& name, LONG result) {
  throw std::runtime_error(std::string("Could not ") + what + " HKEY_CURRENT_USER\\" + RunKey +
                           "\\" + name + ": " + WindowsErrorText(static_cast<DWORD>(result)));
}

}  // namespace

std::string ExecutablePathBytes() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool AutorunEntryExists(const std::string& name) {
  TRegistryKey key(RunKey, KEY_READ, false);
  return key.IsOpen() && key.ValueExists(name);
}

void WriteAutorunEntry(const std::string& name) {
  TRegistryKey key(RunKey, KEY_WRITE, true);
  // Quoted: the shell splits an unquoted command line at its first blank, so
  // a path such as C:\Program Files\... would start C:\Program.exe if one existed.
  if (!key.IsOpen() || !key.WriteText(name, WideToUtf8(L"\"" + ExecutablePathWide() + L"\"")))
    ThrowNotSet("save start at log-on to", name, key.Result());
}

void DeleteAutorunEntry(const std::string& name) {
  TRegistryKey key(RunKey, KEY_WRITE, false);
  if (!key.IsOpen()) {
    // No Run key: no entry either.
    if (key.Result() != ERROR_FILE_NOT_FOUND)
      ThrowNotSet("remove start at log-on from", name, key.Result());
    return;
  }
  if (!key.DeleteValue(name) && key.Result() != ERROR_FILE_NOT_FOUND)
    ThrowNotSet("remove start at log-on from", name, key.Result());
}

}  // namespace mervane
