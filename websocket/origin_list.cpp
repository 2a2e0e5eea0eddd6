#include "websocket/origin_list.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "websocket/header_table.h"

namespace mervane {

std::string NormalizeOrigin(std::string_view Origin) {
  std::string text = AsciiLower(TrimControl(Origin));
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

void TOriginList::Assign(std::string_view Text) {
  std::vector<std::string> origins;
  std::size_t i = 0;
  while (i < Text.size()) {
    while (i < Text.size() && static_cast<unsigned char>(Text[i]) <= ' ') ++i;
    std::size_t end = i;
    while (end < Text.size() && static_cast<unsigned char>(Text[end]) > ' ') ++end;
    if (end > i) origins.push_back(NormalizeOrigin(Text.substr(i, end - i)));
    i = end;
  }
  std::lock_guard<std::mutex> guard(FLock);
  FOrigins = std::move(origins);
}

bool TOriginList::Allows(std::string_view Origin) const {
  if (Origin == "-") return true;
  std::string origin = NormalizeOrigin(Origin);
  std::lock_guard<std::mutex> guard(FLock);
  return FOrigins.empty() || std::find(FOrigins.begin(), FOrigins.end(), origin) != FOrigins.end();
}

}  // namespace mervane
