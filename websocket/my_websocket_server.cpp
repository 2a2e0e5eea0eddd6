#include "websocket/my_websocket_server.h"

namespace mervane {

TWebSocketConnectionClass TMyWebSocketServer::SelectConnectionClass(
    TConnectionSocket& /*Socket*/, THeaderTable& /*Headers*/, const std::string& /*ResourceName*/,
    const std::string& /*Host*/, const std::string& /*Port*/, const std::string& /*Origin*/,
    const std::string& /*Cookie*/, int& /*HttpResult*/, std::string& /*Protocol*/,
    std::string& /*Extensions*/) {
  return ConnectionClass<TMyWebSocketServerConnection>();
}

}  // namespace mervane
