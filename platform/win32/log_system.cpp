// The log on Windows: %LOCALAPPDATA%\VESTRA\Mervane\mervane.log, per user and
// beside nothing the installer removes.
#include <windows.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "app/log.h"
#include "app/log_system.h"

namespace mervane {

std::filesystem::path LogFilePath() {
  DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return {};
  std::wstring base(size, L'\0');
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), size);
  // The measured size counts the terminator but a successful read does not, so n is below size; n
  // >= size means the value grew between the calls.
  if (n == 0 || n >= size) return {};
  base.resize(n);
  return std::filesystem::path(base) / L"VESTRA" / L"Mervane" / L"mervane.log";
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

void WriteToStandardError(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  // The handle is null when the process has no standard error, as a windowed program may not.
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count and may write less than asked, so the loop drops only what
    // was written.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace mervane
