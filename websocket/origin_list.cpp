#include "websocket/origin_list.h"

#include <algorithm>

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

void TOriginList::Assign(std::string_view text) {
  std::vector<std::string> origins;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
    if (end > i) origins.push_back(NormalizeOrigin(text.substr(i, end - i)));
    i = end;
  }
  std::lock_guard<std::mutex> guard(FLock);
  FOrigins = std::move(origins);
}

bool TOriginList::Allows(std::string_view origin) const {
  if (origin == "-") return true;
  std::string normalized = NormalizeOrigin(origin);
  std::lock_guard<std::mutex> guard(FLock);
  return FOrigins.empty() ||
         std::find(FOrigins.begin(), FOrigins.end(), normalized) != FOrigins.end();
}

}  // namespace mervane
