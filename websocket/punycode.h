#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// The UTF-8 text of a label that browsers write in punycode (RFC 3492), given
// without its "xn--" prefix: "55qx5d" gives "公司". None when it is no valid
// punycode.
std::optional<std::string> PunycodeToUtf8(std::string_view encoded);

}  // namespace mervane
