#pragma once

#include <string>
#include <string_view>

#include "websocket/websocket_connection.h"
#include "websocket/websocket_server.h"

namespace mervane {

// The subprotocol of the structured messages: a client that offers it
// anywhere in its Sec-WebSocket-Protocol gets it, and with it each reader
// event as one JSON text message instead of the code or the line.
inline constexpr const char* StructuredProtocol = "mervane.v2+json";

// Whether a Sec-WebSocket-Protocol offer (comma-separated tokens, "-" for
// none) names protocol.
bool OffersProtocol(const std::string& offer, std::string_view protocol);

// The names the program's server and its connections go by. The server
// chooses the structured subprotocol when it is offered; every other offer
// is answered as the WebSocket server does (the first one offered).
using TMyWebSocketServerConnection = TWebSocketServerConnection;
class TMyWebSocketServer : public TWebSocketServer {
 public:
  using TWebSocketServer::TWebSocketServer;

 protected:
  TWebSocketConnectionClass SelectConnectionClass(TTcpSocket& socket, THeaderTable& headers,
                                                  const std::string& resourceName,
                                                  const std::string& host, const std::string& port,
                                                  const std::string& origin,
                                                  const std::string& cookie, int& httpResult,
                                                  std::string& protocol,
                                                  std::string& extensions) override;
};

}  // namespace mervane
