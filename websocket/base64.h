#pragma once

#include <string>
#include <string_view>

namespace mervane {

// Standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding).
std::string EncodeBase64(std::string_view Data);
// Decodes strict standard Base64: length a multiple of 4, padding only at the
// end, no other characters. False (Out unspecified) for anything else.
bool DecodeBase64(std::string_view Text, std::string& Out);

}  // namespace mervane
