#pragma once

#include <string>

namespace mervane {

// Converts bytes in the system ANSI code page (on Linux: the locale's character
// set) to UTF-8. Where the system has no table for its code page, Windows-1252
// is used. The result is always valid UTF-8: a byte the code page does not
// define becomes U+FFFD.
std::string AnsiToUtf8(const std::string& bytes);

// Windows-1252 to UTF-8; the five bytes 1252 leaves undefined become U+FFFD.
std::string Windows1252ToUtf8(const std::string& bytes);

// Copies valid UTF-8 through and replaces every invalid sequence with U+FFFD.
std::string SanitizeUtf8(const std::string& bytes);

}  // namespace mervane
