// The system ANSI code page (GetACP) to UTF-8, through UTF-16.
#include <windows.h>

#include "app/ansi_text.h"
#include "platform/win32/wide_text.h"

namespace mervane {

std::string AnsiToUtf8(const std::string& bytes) {
  // MultiByteToWideChar fails on a length of 0, which would look like a failed conversion below.
  if (bytes.empty()) return std::string();
  UINT codePage = GetACP();
  if (!IsValidCodePage(codePage)) return Windows1252ToUtf8(bytes);
  // This call only measures: n counts UTF-16 units, with no terminator because the byte length is
  // given.
  int n =
      MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return Windows1252ToUtf8(bytes);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return SanitizeUtf8(WideToUtf8(wide));
}

}  // namespace mervane
