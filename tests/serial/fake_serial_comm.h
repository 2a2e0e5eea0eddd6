#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/serial_comm.h"

namespace mervane::test {

// What the fake device holds and does; shared between the test and the comm
// object, which the driver owns. Every member is guarded by Lock.
struct TFakeDevice {
  std::mutex Lock;
  std::condition_variable Changed;

  bool Present = true;           // false: the open fails with MissingCode
  std::int32_t MissingCode = 2;  // "file not found"
  bool Vanished = false;         // every call fails at once with VanishedCode
  std::int32_t VanishedCode = 22;
  bool ReadNeverCompletes = false;
  bool WatchesNoEvents = false;  // every wait ends at once without an event
  bool Hangs = false;            // a wait returns only once this is cleared (and Changed told)
  bool RefuseLineState = false;  // SetLineState fails with RefusedCode
#ifdef _WIN32
  std::int32_t RefusedCode = 87;  // ERROR_INVALID_PARAMETER
#else
  std::int32_t RefusedCode = 22;  // EINVAL
#endif
  std::uint32_t ModemBits = 0x30;    // CTS and DSR on
  std::uint32_t ErrorFlags = 0;      // handed out (and cleared) by the next ClearError
  std::uint32_t ReadErrorFlags = 0;  // raised by the next read (a byte arrived damaged)
  std::string Input;                 // bytes in the input queue
  TLineState State;                  // the line state the device has

  // What was done to it.
  std::vector<std::string> Opened;
  std::vector<TLineState> Applied;
  std::vector<std::uint32_t> Escapes;
  std::vector<std::uint32_t> Purges;
  std::uint32_t ReadDeadlock = 0;
  int WaitCalls = 0;
  std::uint32_t LastWaitMs = 0;  // the time-out the last wait was asked with
  int QueueLooks = 0;            // ClearError calls that asked for the input queue
  int Closes = 0;
  bool IsOpen = false;

  // Queues bytes as if the reader had sent them.
  void Receive(const std::string& bytes);
  void Vanish();
  // Unplugged: the open port fails and the device cannot be opened; plugged
  // in again: it can.
  void Unplug();
  void PlugIn();
  template <typename T>
  T Get(T TFakeDevice::*member) {
    std::lock_guard<std::mutex> guard(Lock);
    return this->*member;
  }
};

class TFakeSerialComm : public ISerialComm {
 public:
  explicit TFakeSerialComm(std::shared_ptr<TFakeDevice> device) : FDevice(std::move(device)) {}

  std::int32_t Open(const std::string& path) override;
  bool IsOpen() const override;
  std::uint64_t NativeHandle() const override { return 7; }
  std::int32_t Close() override;
  std::int32_t SetMask(std::uint32_t mask) override;
  std::int32_t SetupQueues(std::uint32_t, std::uint32_t) override { return Plain(); }
  std::int32_t SetTimeouts() override { return Plain(); }
  std::int32_t GetLineState(TLineState& state) override;
  std::int32_t SetLineState(const TLineState& state) override;
  std::int32_t Escape(std::uint32_t function) override;
  std::int32_t ModemStatus(std::uint32_t& status) override;
  std::int32_t Purge(std::uint32_t flags) override;
  std::int32_t Flush() override { return Plain(); }
  std::int32_t ClearError(std::uint32_t& flags, std::int32_t* inputQueue) override;
  TWaitOutcome WaitEvent(std::uint32_t mask, std::uint32_t timeoutMs, std::uint32_t& events,
                         std::int32_t& code) override;
  void StopWaits() override;
  TReadOutcome Read(char* buffer, std::int32_t count, std::uint32_t deadlockMs, std::int32_t& got,
                    std::int32_t& code) override;

 private:
  std::int32_t Plain();

  std::shared_ptr<TFakeDevice> FDevice;
  std::uint32_t FMask = 0;  // guarded by FDevice->Lock
  std::uint64_t FMaskClears = 0;
  bool FStopped = false;  // until the next open
};

}  // namespace mervane::test
