#pragma once

#include <memory>
#include <string>

#include "app/keeper.h"
#include "pcsc/pcsc_reader.h"

namespace mervane {

class TMyWebSocketServer;
class TSerialPort;

// What the main window builds its server and its serial port from: the real
// ones in the program, others in tests.
class IFrmMainParts {
 public:
  virtual ~IFrmMainParts() = default;
  // A server for ip:port, not yet started.
  virtual std::shared_ptr<TMyWebSocketServer> CreateServer(const std::string& ip,
                                                           const std::string& port) = 0;
  // A closed serial port on the system's devices.
  virtual std::unique_ptr<TSerialPort> CreateSerialPort() = 0;
  // The clock the reader and the server are retried by.
  virtual TKeeper::TClock Clock() { return MainThreadClock(); }
  // A smart-card API object for a PC/SC reader or a listing of them.
  virtual std::shared_ptr<IPcscApi> CreatePcscApi() { return TPcscReader::DefaultApi(); }
};

class TFrmMainParts : public IFrmMainParts {
 public:
  std::shared_ptr<TMyWebSocketServer> CreateServer(const std::string& ip,
                                                   const std::string& port) override;
  std::unique_ptr<TSerialPort> CreateSerialPort() override;
};

}  // namespace mervane
