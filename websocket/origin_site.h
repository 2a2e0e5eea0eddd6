#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// The registrable domain of a host name by the public-suffix list: the
// public suffix and one label before it ("a.b.example.co.uk" gives
// "example.co.uk"), in the host's own letters (lower case). None when the
// host is a public suffix itself ("co.uk", "com") or no name (an empty label,
// a leading dot). Punycode labels ("xn--...") are read as the list writes
// them, in their own script.
std::optional<std::string> RegistrableDomain(std::string_view host);

// The site of an origin as NormalizeOrigin gives it: who owns it, whatever
// its scheme, port or subdomain. The registrable domain of its host; the
// host itself when it has none (an IP address, "localhost", a public suffix).
// "" for what is no origin.
std::string OriginSite(std::string_view origin);

}  // namespace mervane
