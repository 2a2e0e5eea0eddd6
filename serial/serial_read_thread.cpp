#include "serial/serial_read_thread.h"

#include <exception>

#include "serial/serial_port.h"

namespace mervane {

void TSerialReadThread::Execute() {
  try {
    while (!StopRequested()) {
      if (OwnerPort.Driver().WaitReadableOrBuffered(100))
        SafeSynchronize([this] { OwnerPort.DeliverRxData(); });
    }
  } catch (...) {
    // The data handler raised: this reader ends. The owner hears of it unless
    // it is already closing the port.
    std::string error = "unknown error";
    try {
      throw;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
    }
    if (!StopRequested())
      SafeSynchronize([this, &error] {
        if (!StopRequested()) OwnerPort.ReaderEnded(error);
      });
    throw;
  }
}

}  // namespace mervane
