/*
 * Converts between UTF-8 and UTF-16 by asking Win32 for the length first and then filling a string
 * of that size, and fetches Windows error messages, which are trimmed and shortened as UTF-16
 * before they go through the same conversion.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace mervane {

std::wstring Utf8ToWide(const std::string& text) {
  // The Win32 conversion calls treat a source length of 0 as an error, so empty text has to return
  // before them.
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string WindowsErrorText(std::uint32_t code, std::size_t maxChars) {
  wchar_t* buffer = nullptr;
  // Language 0: the user's language, else whatever the system has.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n && buffer) text.assign(buffer, n);
  // The system allocated this buffer, so it has to be freed here once its text has been copied.
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.size() > maxChars) {
    text.resize(maxChars);
    // Never half of a surrogate pair.
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  }
  return WideToUtf8(text);
}

}  // namespace mervane
