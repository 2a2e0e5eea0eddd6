#pragma once

#include <string>
#include <string_view>

namespace mervane {

// Standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding).
std::string EncodeBase64(std::string_view data);
// Decodes strict standard Base64: length a multiple of 4, padding only at the
// end, no other characters. False (out unspecified) for anything else.
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace mervane
