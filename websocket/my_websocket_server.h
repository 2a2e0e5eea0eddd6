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
  TWebSocketConnectionClass SelectConnectionClass(TConnectionSocket& socket, THeaderTable& headers,
                                                  const std::string& resourceName,
                                                  const std::string& host, const std::string& port,
                                                  const std::string& origin,
                                                  const std::string& cookie, int& httpResult,
                                                  std::string& protocol,
                                                  std::string& extensions) override;
};

}  // namespace mervane
