#pragma once

#include <string>

#include "net/worker_thread.h"

namespace mervane {

class TSerialPort;

// Waits for received data, up to 100 ms at a time, and hands each data event to
// the main thread, blocking until the handler has run. Stopped through
// Terminate() (the stop request); ends also when the handler raises.
class TSerialReadThread : public TWorkerThread {
 public:
  explicit TSerialReadThread(TSerialPort& ownerPort) : OwnerPort(ownerPort) {}

  void RequestStop() { Terminate(); }
  bool StopRequested() const { return Terminated(); }

 protected:
  void Execute() override;

 private:
  TSerialPort& OwnerPort;
};

}  // namespace mervane
