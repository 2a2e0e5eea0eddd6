#include "websocket/origin_list.h"

#include "base/ascii_case.h"
#include "websocket/header_table.h"

namespace mervane {

std::string NormalizeOrigin(std::string_view origin) {
  std::string text = AsciiLower(TrimControl(origin));
  std::size_t sep = text.find("://");
  if (sep == std::string::npos) return text;
  std::string scheme = text.substr(0, sep);
  std::string rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));  // a path is no part of an origin
  std::string host = rest, port;
  std::size_t colon = rest.rfind(':');
  std::size_t bracket = rest.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (port.empty()) {
    if (scheme == "http" || scheme == "ws") port = "80";
    if (scheme == "https" || scheme == "wss") port = "443";
  }
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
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
