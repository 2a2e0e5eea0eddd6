/*
 * Plays a serial device in memory, so that the driver can be tested without hardware. The test
 * changes a shared TFakeDevice, and TFakeSerialComm answers the driver's calls from that state.
 * Both sides work under the device's Lock, and changes that can end a wait notify Changed, on
 * which WaitEvent sleeps. Received bytes gather in Input until Read takes them or Purge discards
 * them. A closed port answers 6 to most calls, an open one whose device has gone answers
 * VanishedCode.
 */
#include "tests/serial/fake_serial_comm.h"

#include <chrono>
#include <cstring>

namespace mervane::test {

using Guard = std::lock_guard<std::mutex>;

// Bytes are queued whether the port is open or not, and neither Open nor Close removes them.
void TFakeDevice::Receive(const std::string& bytes) {
  Guard guard(Lock);
  Input += bytes;
  Changed.notify_all();
}

// IsOpen stays true, so later calls report VanishedCode rather than 6 and the driver can still
// close the port.
void TFakeDevice::Vanish() {
  Guard guard(Lock);
  Vanished = true;
  Changed.notify_all();
}

void TFakeDevice::Unplug() {
  Guard guard(Lock);
  Present = false;
  Vanished = true;
  Changed.notify_all();
}

// Nothing waits for this change, so Changed is not told. A port left open across the unplugging
// must be closed first, or Open answers 5.
void TFakeDevice::PlugIn() {
  Guard guard(Lock);
  Present = true;
  Vanished = false;
}

// Takes Lock itself and lets it go on return. The mutex is not recursive, so callers must call
// this before they take their own guard, or they would deadlock.
std::int32_t TFakeSerialComm::Plain() {
  Guard guard(FDevice->Lock);
  if (!FDevice->IsOpen) return 6;  // invalid handle
  return FDevice->Vanished ? FDevice->VanishedCode : 0;
}

std::int32_t TFakeSerialComm::Open(const std::string& path) {
  Guard guard(FDevice->Lock);
  // Noted before the checks, so refused attempts show up in Opened too.
  FDevice->Opened.push_back(path);
  if (!FDevice->Present) return FDevice->MissingCode;
  if (FDevice->IsOpen) return 5;  // access denied: in use
  FDevice->IsOpen = true;
  FStopped = false;
  return 0;
}

bool TFakeSerialComm::IsOpen() const {
  Guard guard(FDevice->Lock);
  return FDevice->IsOpen;
}

std::int32_t TFakeSerialComm::Close() {
  Guard guard(FDevice->Lock);
  if (!FDevice->IsOpen) return 6;
  FDevice->IsOpen = false;
  ++FDevice->Closes;
  return 0;
}

std::int32_t TFakeSerialComm::SetMask(std::uint32_t mask) {
  std::int32_t code = Plain();
  Guard guard(FDevice->Lock);
  FMask = mask;
  // A count rather than a flag: a wait compares it with the value at its start, so it notices a
  // clear even if a new mask is set before it wakes.
  if (mask == 0) ++FMaskClears;
  FDevice->Changed.notify_all();
  return code;
}

std::int32_t TFakeSerialComm::GetLineState(TLineState& state) {
  std::int32_t code = Plain();
  if (code != 0) return code;
  Guard guard(FDevice->Lock);
  state = FDevice->State;
  return 0;
}

std::int32_t TFakeSerialComm::SetLineState(const TLineState& state) {
  std::int32_t code = Plain();
  if (code != 0) return code;
  Guard guard(FDevice->Lock);
  // Refused before anything is stored, so State and Applied show only accepted settings.
  if (FDevice->RefuseLineState) return FDevice->RefusedCode;
  FDevice->Applied.push_back(state);
  FDevice->State = state;
  return 0;
}

std::int32_t TFakeSerialComm::Escape(std::uint32_t function) {
  std::int32_t code = Plain();
  Guard guard(FDevice->Lock);
  // Recorded even when the call fails, unlike a purge.
  FDevice->Escapes.push_back(function);
  return code;
}

std::int32_t TFakeSerialComm::ModemStatus(std::uint32_t& status) {
  std::int32_t code = Plain();
  Guard guard(FDevice->Lock);
  status = code == 0 ? FDevice->ModemBits : 0;
  return code;
}

std::int32_t TFakeSerialComm::Purge(std::uint32_t flags) {
  std::int32_t code = Plain();
  if (code != 0) return code;
  Guard guard(FDevice->Lock);
  FDevice->Purges.push_back(flags);
  if (flags & PurgeRxClear) FDevice->Input.clear();
  return 0;
}

std::int32_t TFakeSerialComm::ClearError(std::uint32_t& flags, std::int32_t* inputQueue) {
  flags = 0;
  std::int32_t code = Plain();
  if (code != 0) return code;
  Guard guard(FDevice->Lock);
  flags = FDevice->ErrorFlags;
  // Flags are handed out once; the next call gets 0 unless a read has raised new ones.
  FDevice->ErrorFlags = 0;
  if (inputQueue) {
    *inputQueue = static_cast<std::int32_t>(FDevice->Input.size());
    ++FDevice->QueueLooks;
  }
  return 0;
}

ISerialComm::TWaitOutcome TFakeSerialComm::WaitEvent(std::uint32_t mask, std::uint32_t timeoutMs,
                                                     std::uint32_t& events, std::int32_t& code) {
  events = 0;
  std::unique_lock<std::mutex> lock(FDevice->Lock);
  ++FDevice->WaitCalls;
  FDevice->LastWaitMs = timeoutMs;
  if (!FDevice->IsOpen || FDevice->Vanished) {
    code = FDevice->IsOpen ? FDevice->VanishedCode : 6;
    return TWaitOutcome::Failed;
  }
  // A device layer stuck in the system: neither the time-out nor a cancel ends it.
  FDevice->Changed.wait(lock, [&] { return !FDevice->Hangs; });
  // Event with no bits set is what a layer that cannot watch the line answers, without using any
  // of the time-out.
  if (FDevice->WatchesNoEvents) return TWaitOutcome::Event;
  // Taken after a hang has ended, so a mask clear made during it does not cancel this wait; a stop
  // does, as FStopped stays set.
  std::uint64_t clears = FMaskClears;
  auto ended = [&] {
    return !FDevice->Input.empty() || FDevice->Vanished || FMaskClears != clears || FStopped;
  };
  if (timeoutMs == NoTimeout)
    FDevice->Changed.wait(lock, ended);
  else
    FDevice->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
  // Checked first, so a cancel wins over a vanished device or waiting bytes.
  if (FMaskClears != clears || FStopped) return TWaitOutcome::Cancelled;
  if (FDevice->Vanished) {
    code = FDevice->VanishedCode;
    return TWaitOutcome::Failed;
  }
  // A wait that ran out of time also returns Event, with events left at 0. Bytes already queued at
  // the start end the wait at once.
  if (!FDevice->Input.empty()) events = mask & EvRxChar;
  return TWaitOutcome::Event;
}

void TFakeSerialComm::StopWaits() {
  Guard guard(FDevice->Lock);
  FStopped = true;
  FDevice->Changed.notify_all();
}

ISerialComm::TReadOutcome TFakeSerialComm::Read(char* buffer, std::int32_t count,
                                                std::uint32_t deadlockMs, std::int32_t& got,
                                                std::int32_t& code) {
  got = 0;
  std::unique_lock<std::mutex> lock(FDevice->Lock);
  FDevice->ReadDeadlock = deadlockMs;
  if (!FDevice->IsOpen || FDevice->Vanished) {
    code = FDevice->IsOpen ? FDevice->VanishedCode : 6;
    return TReadOutcome::Failed;
  }
  if (FDevice->ReadNeverCompletes) {
    // The condition is never true, so notifications cannot cut the wait short: it takes the full
    // deadlockMs and leaves Input as it was.
    FDevice->Changed.wait_for(lock, std::chrono::milliseconds(deadlockMs), [] { return false; });
    return TReadOutcome::TimedOut;
  }
  // Damage shows only once a read has happened: the flags move to ErrorFlags, where the next
  // ClearError finds them.
  FDevice->ErrorFlags |= FDevice->ReadErrorFlags;
  FDevice->ReadErrorFlags = 0;
  // With 8 bytes queued and a count of 6, the first read takes 6 and the next 2. An empty queue
  // gives Done with got at 0.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), FDevice->Input.size());
  std::memcpy(buffer, FDevice->Input.data(), n);
  FDevice->Input.erase(0, n);
  got = static_cast<std::int32_t>(n);
  return TReadOutcome::Done;
}

}  // namespace mervane::test
