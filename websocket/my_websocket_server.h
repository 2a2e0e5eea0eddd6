#pragma once

#include "websocket/websocket_connection.h"
#include "websocket/websocket_server.h"

namespace mervane {

// The program's own connection class.
class TMyWebSocketServerConnection : public TWebSocketServerConnection {
 public:
  using TWebSocketServerConnection::TWebSocketServerConnection;
};

// The program's server: chooses TMyWebSocketServerConnection.
class TMyWebSocketServer : public TWebSocketServer {
 public:
  using TWebSocketServer::TWebSocketServer;

 protected:
  TWebSocketConnectionClass SelectConnectionClass(TConnectionSocket& Socket, THeaderTable& Headers,
                                                  const std::string& ResourceName,
                                                  const std::string& Host, const std::string& Port,
                                                  const std::string& Origin,
                                                  const std::string& Cookie, int& HttpResult,
                                                  std::string& Protocol,
                                                  std::string& Extensions) override;
};

}  // namespace mervane
