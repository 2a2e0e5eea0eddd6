#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// An origin as browsers send it: "scheme://host[:port]" in ASCII, scheme and
// host in lower case, the scheme's default port left out (http and ws 80,
// https and wss 443). Letter case and a written-out default port are
// forgiven; anything else that is no such origin gives none: whitespace or a
// control byte, a byte outside ASCII (browsers send a non-ASCII host as
// punycode), "*", a path, a user name, an empty host or port, a port outside
// 1-65535, an opaque origin such as "null", and "file://".
// itemOfList: a lone "/" after the origin is forgiven, as a list typed by
// hand may hold one.
std::optional<std::string> CanonicalOrigin(std::string_view origin, bool itemOfList = false);

// The origins a browser sends for a page it trusts with no site ("null":
// sandboxed frames, data: URLs; "file://": local files). Never asked about;
// admitted only when an administrator lists them by name.
bool IsOpaqueOrigin(std::string_view origin);

// CanonicalOrigin, or the opaque origin in lower case, or "" when it is
// neither.
std::string NormalizeOrigin(std::string_view origin);
// An origin as a browser writes it: the scheme's default port left out
// ("https://a.example:443" gives "https://a.example").
std::string ShortOrigin(std::string_view normalized);

}  // namespace mervane
