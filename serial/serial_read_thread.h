#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "serial/serial_port.h"
#include "threads/worker_thread.h"

namespace mervane {

class IMainThread;
class TSerialDevice;

// What a reader's posted calls reach on the main thread: the port while it
// still wants this reader's lines, null once it has let go of them (closed,
// reopened or destroyed). Port is touched on the main thread only.
struct TSerialReaderLink {
  TSerialPort* Port = nullptr;
  // Bytes posted and not yet run on the main thread.
  std::atomic<std::size_t> BytesInFlight{0};
};

// Reads what the device has, cuts it into lines (or frames) and posts each
// finished one to the main thread without waiting for it. Between reads it
// sleeps without a time limit: bytes, a device that fails or the port's stop
// (RequestStop, then TSerialDevice::CancelWait) end the wait, so an idle
// reader costs no wake-up. A frame begun limits the wait to its deadline, so
// a frame whose bytes stop is dropped then. Ends at the stop request, or when
// the device fails, which it then reports to the port.
class TSerialReadThread : public TWorkerThread {
 public:
  // A main thread that stops taking lines must not let them pile up without
  // end: past this much in flight the thread reads nothing more until the main
  // thread has caught up, and the device's own queue holds the rest.
  static constexpr std::size_t MaxBytesInFlight = 4 * 1024 * 1024;
  // The most one read asks of the device.
  static constexpr std::int32_t ReadChunkBytes = 16 * 1024;

  // The thread shares the driver: a reader that does not end when asked keeps
  // its device alive until it does, whatever becomes of the port.
  TSerialReadThread(std::shared_ptr<TSerialDevice> driver, bool crlfLines, bool framed,
                    std::shared_ptr<TSerialReaderLink> link);

  void RequestStop() { Terminate(); }
  bool StopRequested() const { return Terminated(); }

 protected:
  void Execute() override;

 private:
  void Post(std::function<void(TSerialPort&)> call, std::size_t bytes);
  void PostPiece(std::string piece);
  void ReadLines();
  void ReadFrames();
  // One read after a wait of at most waitMs (TSerialDevice::WaitForever: no
  // limit); false when the device failed (reported).
  bool Read(std::string& bytes, std::int32_t waitMs);

  const std::shared_ptr<TSerialDevice> FDriver;
  const bool FCrlfLines;
  const bool FFramed;
  const std::shared_ptr<TSerialReaderLink> FLink;
  const std::shared_ptr<IMainThread> FMain;
};

}  // namespace mervane
