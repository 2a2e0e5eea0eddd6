/*
 * Makes a new server or serial port on each call; the header only forward-declares both classes,
 * so their full definitions are needed here.
 */
#include "app/frm_main_parts.h"

#include "serial/serial_port.h"
#include "websocket/my_websocket_server.h"

namespace mervane {

std::shared_ptr<TMyWebSocketServer> TFrmMainParts::CreateServer(const std::string& ip,
                                                                const std::string& port) {
  return std::make_shared<TMyWebSocketServer>(ip, port);
}

std::unique_ptr<TSerialPort> TFrmMainParts::CreateSerialPort() {
  return std::make_unique<TSerialPort>();
}

}  // namespace mervane
