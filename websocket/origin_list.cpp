/*
 * Checks origins and brings them to one spelling, so that equal origins compare equal as plain
 * strings. CanonicalOrigin lowers the text, splits it into scheme, host and port and has the small
 * helpers check the pieces; the first that fails ends it with no value. NormalizeOrigin handles
 * the opaque origins ahead of that, while ShortOrigin only trims text and validates nothing.
 */
#include "websocket/origin_list.h"

#include <algorithm>

#include "base/ascii_case.h"

namespace mervane {

namespace {

// Lower case is enough, as CanonicalOrigin lowers its text before calling the checks.
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsScheme(std::string_view scheme) {
  if (scheme.empty() || !IsAsciiLetter(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// A DNS name or an IPv4 address as browsers serialise them (punycode for
// other scripts), or an IPv6 address in brackets.
bool IsHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    std::string_view inside = host.substr(1, host.size() - 2);
    return std::all_of(inside.begin(), inside.end(), [](char c) {
      return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
    });
  }
  if (host.front() == '.' || host.front() == '-') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_';
  });
}

std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return "";
}

}  // namespace

std::optional<std::string> CanonicalOrigin(std::string_view origin, bool itemOfList) {
  // Only visible ASCII: no blank, no control byte, nothing that could end a
  // line in a settings store or a header.
  if (!std::all_of(origin.begin(), origin.end(),
                   [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7f; }))
    return std::nullopt;
  std::string text = AsciiLower(origin);
  if (itemOfList && text.ends_with('/') && !text.ends_with("//")) text.pop_back();
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) return std::nullopt;
  const std::string scheme = text.substr(0, sep);
  if (!IsScheme(scheme) || scheme == "file") return std::nullopt;
  // rest, host and port are views into text, which must stay unchanged from here on.
  std::string_view rest = std::string_view(text).substr(sep + 3);
  std::string_view host = rest, port;
  const std::size_t bracket = rest.rfind(']');
  const std::size_t colon = rest.rfind(':');
  // A colon inside brackets belongs to the IPv6 address: "[::1]" has no port, "[::1]:8080" has
  // 8080.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), IsAsciiDigit))
      return std::nullopt;
    // At most five digits get here, so stoi sees 99999 at the largest and cannot overflow.
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    // Leading zeros go, so "00080" becomes "80" and can match the default port.
    port = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  }
  // A path or user name left in host fails here on its '/' or '@'.
  if (!IsHost(host)) return std::nullopt;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of +.
  std::string canonical = scheme;
  canonical.append("://").append(host);
  if (!port.empty() && port != DefaultPort(scheme)) canonical.append(":").append(port);
  return canonical;
}

bool IsOpaqueOrigin(std::string_view origin) {
  const std::string text = AsciiLower(origin);
  return text == "null" || text == "file://";
}

std::string NormalizeOrigin(std::string_view origin) {
  // Asked first, because CanonicalOrigin gives no value for either opaque origin.
  if (IsOpaqueOrigin(origin)) return AsciiLower(origin);
  return CanonicalOrigin(origin).value_or("");
}

std::string ShortOrigin(std::string_view normalized) {
  std::string text(normalized);
  for (const char* tail : {"http://:80", "ws://:80", "https://:443", "wss://:443"}) {
    std::string_view t(tail);
    std::string_view scheme = t.substr(0, t.find(':') + 3), port = t.substr(t.rfind(':'));
    if (text.starts_with(scheme) && text.ends_with(port) &&
        text.size() > scheme.size() + port.size())
      return text.substr(0, text.size() - port.size());
  }
  return text;
}

}  // namespace mervane
