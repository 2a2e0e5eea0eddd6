/*
 * Picks the subprotocol during a WebSocket handshake by splitting the client's offer at commas
 * and, when a token matches, filling in protocol before the base class runs its own selection.
 */
#include "websocket/my_websocket_server.h"

namespace mervane {

bool OffersProtocol(const std::string& offer, std::string_view protocol) {
  if (offer == "-") return false;
  std::string_view rest = offer;
  while (!rest.empty()) {
    // On the last token comma is npos, and substr then takes all that is left: "a, b" gives "a",
    // then " b", trimmed to "b".
    std::size_t comma = rest.find(',');
    std::string_view token = rest.substr(0, comma);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
      token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    // Whole tokens are compared, letter case included.
    if (token == protocol) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

TWebSocketConnectionClass TMyWebSocketServer::SelectConnectionClass(
    TTcpSocket& socket, THeaderTable& headers, const std::string& resourceName,
    const std::string& host, const std::string& port, const std::string& origin,
    const std::string& cookie, int& httpResult, std::string& protocol, std::string& extensions) {
  // Several Sec-WebSocket-Protocol lines are one list (RFC 6455 4.1); the
  // table joins them.
  if (headers.Has("sec-websocket-protocol") &&
      OffersProtocol(headers.Value("sec-websocket-protocol"), StructuredProtocol))
    protocol = StructuredProtocol;
  TWebSocketServer::SelectConnectionClass(socket, headers, resourceName, host, port, origin, cookie,
                                          httpResult, protocol, extensions);
  // The class the base call returned is dropped in favour of this one.
  return ConnectionClass<TMyWebSocketServerConnection>();
}

}  // namespace mervane
