#pragma once

#include <span>
#include <string_view>

namespace mervane {

// The rules of the public-suffix list, one per line of it ("com", "*.ck",
// "!www.ck", "公司.cn": labels in lower case, other scripts in UTF-8), in
// byte order. Made at build time from the list Debian ships
// (cmake/public_suffix_table.cmake).
std::span<const std::string_view> PublicSuffixRules();

}  // namespace mervane
