/*
 * Carries received bytes from the device to the port. Each pass waits in Read, then feeds the
 * bytes to a line splitter or a frame cutter, whose callbacks post the finished pieces to the main
 * thread. The shared link counts the bytes still under way, which holds Read back, and tells a
 * posted call whether the port still wants it.
 */
#include "serial/serial_read_thread.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "serial/frame_cutter.h"
#include "serial/line_splitter.h"
#include "serial/serial_device.h"
#include "threads/main_thread.h"
#include "threads/os_thread.h"

namespace mervane {

namespace {
constexpr unsigned CatchUpPauseMs = 10;
}  // namespace

TSerialReadThread::TSerialReadThread(std::shared_ptr<TSerialDevice> driver, bool crlfLines,
                                     bool framed, std::shared_ptr<TSerialReaderLink> link)
    : FDriver(std::move(driver)),
      FCrlfLines(crlfLines),
      FFramed(framed),
      FLink(std::move(link)),
      FMain(MainThread()) {}

void TSerialReadThread::Post(std::function<void(TSerialPort&)> call, std::size_t bytes) {
  // Counted before the post: the main thread may run the call at once, and subtracting first would
  // wrap the unsigned count.
  FLink->BytesInFlight += bytes;
  FMain->Post([link = FLink, call = std::move(call), bytes] {
    link->BytesInFlight -= bytes;
    if (link->Port) call(*link->Port);
  });
}

void TSerialReadThread::PostPiece(std::string piece) {
  // One posted call that carries the piece: the line is moved, never copied,
  // from the splitter to the port's queue.
  const std::size_t bytes = piece.size();
  FLink->BytesInFlight += bytes;
  FMain->Post([link = FLink, piece = std::move(piece), bytes]() mutable {
    // Subtracted even when the port has let go, so the count covers only calls not yet run.
    link->BytesInFlight -= bytes;
    if (link->Port) link->Port->Deliver(std::move(piece));
  });
}

bool TSerialReadThread::Read(std::string& bytes, std::int32_t waitMs) {
  bytes.clear();
  // The stop is checked on each round because a closing port blocks the main thread, which then
  // runs no posted calls to lower the count. True with no bytes lets the caller's loop see the
  // stop.
  while (FLink->BytesInFlight.load() > MaxBytesInFlight) {
    if (StopRequested()) return true;
    SleepMs(CatchUpPauseMs);
  }
  if (FDriver->ReadReceived(bytes, ReadChunkBytes, waitMs)) return true;
  if (StopRequested()) return true;
  std::string reason = FDriver->LastErrorText();
  Post([reason](TSerialPort& port) { port.ReaderEnded(TReaderStop::DeviceFailed, reason); }, 0);
  return false;
}

void TSerialReadThread::Execute() {
  if (FFramed)
    ReadFrames();
  else
    ReadLines();
}

void TSerialReadThread::ReadLines() {
  TLineSplitter splitter(
      FCrlfLines, [this](std::string line) { PostPiece(std::move(line)); },
      [this] { Post([](TSerialPort& port) { port.LineDropped(); }, 0); });
  std::string bytes;
  while (!StopRequested()) {
    // Asleep until bytes come, the device fails or the port stops the reader.
    if (!Read(bytes, TSerialDevice::WaitForever)) return;
    splitter.Feed(bytes);
  }
}

void TSerialReadThread::ReadFrames() {
  using TClock = std::chrono::steady_clock;
  TFrameCutter cutter([this](std::string frame) { PostPiece(std::move(frame)); },
                      [this](TFrameDrop why, std::string dropped) {
                        Post([why, dropped = std::move(dropped)](
                                 TSerialPort& port) { port.FrameDropped(why, dropped); },
                             0);
                      });
  std::string bytes;
  while (!StopRequested()) {
    // An open frame is waited for only until its deadline; between frames
    // the wait has no limit.
    std::int32_t waitMs = TSerialDevice::WaitForever;
    if (std::optional<TClock::time_point> deadline = cutter.Deadline()) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0; a deadline already past
      // is clamped to 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TClock::now()).count();
      waitMs = static_cast<std::int32_t>(
          std::clamp<decltype(left)>(left, 0, std::numeric_limits<std::int32_t>::max()));
    }
    if (!Read(bytes, waitMs)) return;
    const TClock::time_point now = TClock::now();
    cutter.Feed(bytes, now);
    // Also reached when the wait ran out without bytes, which is how a stalled frame gets dropped.
    cutter.Expire(now);
  }
}

}  // namespace mervane
