#pragma once

#include <string>
#include <string_view>

namespace mervane {

// An origin as browsers compare it: lower-case "scheme://host:port" with the
// scheme's default port written out (http and ws 80, https and wss 443), so
// "HTTPS://A.example" and "https://a.example:443" give the same text. A text
// without "://" (such as "null") is only lower-cased.
std::string NormalizeOrigin(std::string_view origin);
// A normalized origin as a browser writes it: the scheme's default port left
// out ("https://a.example:443" gives "https://a.example").
std::string ShortOrigin(std::string_view normalized);

}  // namespace mervane
