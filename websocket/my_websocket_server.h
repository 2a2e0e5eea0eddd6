#pragma once

#include "websocket/websocket_connection.h"
#include "websocket/websocket_server.h"

namespace mervane {

// The names the program's server and its connections go by; they add
// nothing to the WebSocket server's own.
using TMyWebSocketServerConnection = TWebSocketServerConnection;
class TMyWebSocketServer : public TWebSocketServer {
 public:
  using TWebSocketServer::TWebSocketServer;
};

}  // namespace mervane
