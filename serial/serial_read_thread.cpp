#include "serial/serial_read_thread.h"

#include "serial/line_splitter.h"
#include "serial/serial_device.h"
#include "threads/main_thread.h"
#include "threads/os_thread.h"

namespace mervane {

namespace {
constexpr std::int32_t WaitMs = 100;
constexpr unsigned CatchUpPauseMs = 10;
}  // namespace

TSerialReadThread::TSerialReadThread(std::shared_ptr<TSerialDevice> driver, bool crlfLines,
                                     std::shared_ptr<TSerialReaderLink> link)
    : FDriver(std::move(driver)),
      FCrlfLines(crlfLines),
      FLink(std::move(link)),
      FMain(MainThread()) {}

void TSerialReadThread::Post(std::function<void(TSerialPort&)> call, std::size_t bytes) {
  FLink->BytesInFlight += bytes;
  FMain->Post([link = FLink, call = std::move(call), bytes] {
    link->BytesInFlight -= bytes;
    if (link->Port) call(*link->Port);
  });
}

void TSerialReadThread::Execute() {
  TLineSplitter splitter(
      FCrlfLines,
      [this](std::string line) {
        std::size_t bytes = line.size();
        Post([line = std::move(line)](TSerialPort& port) mutable { port.Deliver(std::move(line)); },
             bytes);
      },
      [this] { Post([](TSerialPort& port) { port.LineDropped(); }, 0); });
  std::string bytes;
  while (!StopRequested()) {
    if (FLink->BytesInFlight.load() > MaxBytesInFlight) {
      SleepMs(CatchUpPauseMs);
      continue;
    }
    if (!FDriver->ReadReceived(bytes, ReadChunkBytes, WaitMs)) {
      if (StopRequested()) return;
      std::string reason = FDriver->LastErrorText();
      Post([reason](TSerialPort& port) { port.ReaderEnded(TReaderStop::DeviceFailed, reason); }, 0);
      return;
    }
    splitter.Feed(bytes);
  }
}

}  // namespace mervane
