#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mervane {

// UTF-8 <-> UTF-16 at the Win32 boundary; invalid input becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// The system's message for an error code (GetLastError, WSAGetLastError, a
// registry result) in UTF-8: fetched wide, in the user's language (falling
// back as the system does), so it reads the same on every code page; at most
// maxChars UTF-16 characters, without its trailing line end. Empty when the
// system has no message for the code.
std::string WindowsErrorText(std::uint32_t code, std::size_t maxChars = SIZE_MAX);

}  // namespace mervane
