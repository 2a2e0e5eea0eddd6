#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mervane {

// An origin as browsers compare it: lower-case "scheme://host:port" with the
// scheme's default port written out (http and ws 80, https and wss 443), so
// "HTTPS://A.example" and "https://a.example:443" give the same text. A text
// without "://" (such as "null") is only lower-cased.
std::string NormalizeOrigin(std::string_view origin);

// The origins whose pages may connect (setting websocket.origins). Empty means
// any origin. A request without Origin comes from a local program, not from a
// web page, and is always let in. Assign and Allows may run on any thread at
// once, so the list can change while the server runs.
class TOriginList {
 public:
  // Origins separated by blanks.
  void Assign(std::string_view text);
  // The origin as the handshake read it; "-" when the request had none.
  bool Allows(std::string_view origin) const;

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FOrigins;
};

}  // namespace mervane
