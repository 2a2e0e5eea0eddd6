#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_line_state.h"

namespace mervane {

// The operations of the system's serial communications API that the driver
// needs, one call each. Every call answers 0 on success or the system's reason
// code (GetLastError on Windows, errno on POSIX). Implemented by
// platform/win32 (the comm API on \\.\COMn), platform/posix (termios + poll)
// and a scripted fake in the tests.
class ISerialComm {
 public:
  // Purge flags, as PurgeComm takes them.
  static constexpr std::uint32_t PurgeTxAbort = 1;
  static constexpr std::uint32_t PurgeRxAbort = 2;
  static constexpr std::uint32_t PurgeTxClear = 4;
  static constexpr std::uint32_t PurgeRxClear = 8;
  // EscapeCommFunction codes.
  static constexpr std::uint32_t EscSetRts = 3;
  static constexpr std::uint32_t EscClrRts = 4;
  static constexpr std::uint32_t EscSetDtr = 5;
  static constexpr std::uint32_t EscClrDtr = 6;
  // Modem status bits.
  static constexpr std::uint32_t ModemCtsOn = 0x10;
  static constexpr std::uint32_t ModemDsrOn = 0x20;
  // Event mask bit: a character was received.
  static constexpr std::uint32_t EvRxChar = 1;
  // Device error flags, as ClearCommError reports them.
  static constexpr std::uint32_t CeRxOver = 0x1;
  static constexpr std::uint32_t CeOverrun = 0x2;
  static constexpr std::uint32_t CeRxParity = 0x4;
  static constexpr std::uint32_t CeFrame = 0x8;
  static constexpr std::uint32_t CeTxFull = 0x100;

  // A wait's time-out that never runs out (INFINITE on Windows).
  static constexpr std::uint32_t NoTimeout = 0xFFFFFFFF;

  enum class TWaitOutcome {
    Event,      // the wait ended; events holds what happened (0 at the time-out)
    Cancelled,  // another thread set the mask to 0, or stopped the waits
    Failed,     // the request could not be made, or the device failed it; the code says why
  };
  enum class TReadOutcome {
    Done,      // got holds the bytes read
    TimedOut,  // the read did not complete in time and was aborted; got holds what came
    Failed,    // the code says why
  };

  virtual ~ISerialComm() = default;

  // Opens an existing device for reading and writing, shared with nobody.
  virtual std::int32_t Open(const std::string& path) = 0;
  virtual bool IsOpen() const = 0;
  // A number that stands for the open device (the handle, the descriptor).
  virtual std::uint64_t NativeHandle() const = 0;
  virtual std::int32_t Close() = 0;

  // Sets the event mask. Setting 0 ends a wait that another thread has pending.
  virtual std::int32_t SetMask(std::uint32_t mask) = 0;
  virtual std::int32_t SetupQueues(std::uint32_t inputQueue, std::uint32_t outputQueue) = 0;
  // Read interval 65535 ms, all totals 0: reads of queued bytes complete at once.
  virtual std::int32_t SetTimeouts() = 0;
  virtual std::int32_t GetLineState(TLineState& state) = 0;
  virtual std::int32_t SetLineState(const TLineState& state) = 0;
  virtual std::int32_t Escape(std::uint32_t function) = 0;
  virtual std::int32_t ModemStatus(std::uint32_t& status) = 0;
  virtual std::int32_t Purge(std::uint32_t flags) = 0;
  virtual std::int32_t Flush() = 0;
  // Returns and clears the device error flags; inputQueue (when given) gets the
  // number of bytes waiting in the input queue.
  virtual std::int32_t ClearError(std::uint32_t& flags, std::int32_t* inputQueue) = 0;

  // Waits up to timeoutMs (NoTimeout: until something happens) for an event
  // of mask. code gets the reason when the outcome is Failed.
  virtual TWaitOutcome WaitEvent(std::uint32_t mask, std::uint32_t timeoutMs, std::uint32_t& events,
                                 std::int32_t& code) = 0;
  // From another thread: ends a pending wait as Cancelled, and every wait
  // begun after it, until the next Open. Unlike clearing the mask, a stop
  // that comes between two waits is not lost, so a reader may wait without a
  // time-out and still be stopped.
  virtual void StopWaits() = 0;
  // Reads up to count bytes; waits at most deadlockMs for a read that does not
  // complete at once, then aborts it.
  virtual TReadOutcome Read(char* buffer, std::int32_t count, std::uint32_t deadlockMs,
                            std::int32_t& got, std::int32_t& code) = 0;
};

// The comm layer of the system the program runs on.
std::unique_ptr<ISerialComm> CreateSerialComm();

// The system's message for a reason code (at most 255 characters, without a
// trailing line break).
std::string SystemErrorText(std::int32_t code);

// Whether a reason code of a failed open or read says the device is not
// there (never was, or has gone away) rather than refused or broken.
bool IsMissingDeviceCode(std::int32_t code);

// Whether a reason code of a failed line-settings change says the device
// refused the settings themselves (a rate, size or parity it cannot do),
// rather than that it failed or went away.
bool IsRefusedSettingCode(std::int32_t code);

// What the user can do when opening the device at path failed with code,
// in the user's words: who holds a busy device, which group may open it and
// the command that joins it. Empty when the system has nothing to add.
std::string OpenFailureAdvice(const std::string& path, std::int32_t code);

// The path a device name opens: COMn is \\.\COMn on Windows and /dev/ttyS<n-1>
// on Linux. portNumber is the zero-based number taken from the name, -1 when
// the name carries none.
std::string SerialDevicePath(const std::string& name, std::int32_t portNumber);

}  // namespace mervane
