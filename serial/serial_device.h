#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "serial/serial_comm.h"
#include "serial/serial_line_state.h"

namespace mervane {

class TSerialDevice;

enum TSerialStatusReason {
  SR_Close,
  SR_Connect,
  SR_CanRead,
  SR_CanWrite,
  SR_ReadCount,
  SR_WriteCount,
  SR_Wait
};

using TSerialStatusHook = std::function<void(TSerialDevice& sender, TSerialStatusReason reason,
                                             const std::string& value)>;

// How a device is driven; fixed when it is made. The program keeps the
// defaults.
struct TSerialDeviceOptions {
  // Open only a device that holds DSR / CTS up.
  bool TestDSR = false;
  bool TestCTS = false;
  // A read that has not finished after this many ms is cancelled.
  std::int32_t DeadlockTimeout = 30000;
  std::int32_t InputQueueSize = 4096;
  // Told of every open, close, wait and read (tests watch the driver with it).
  TSerialStatusHook OnStatus;
};

// Outcome codes of the driver's own checks.
inline constexpr std::int32_t ErrAlreadyOwned = 9991;
inline constexpr std::int32_t ErrAlreadyInUse = 9992;
inline constexpr std::int32_t ErrWrongParameter = 9993;
inline constexpr std::int32_t ErrPortNotOpen = 9994;
inline constexpr std::int32_t ErrNoDeviceAnswer = 9995;
inline constexpr std::int32_t ErrMaxBuffer = 9996;
inline constexpr std::int32_t ErrTimeout = 9997;
inline constexpr std::int32_t ErrReadFailed = 9998;
inline constexpr std::int32_t ErrFrame = 9999;
inline constexpr std::int32_t ErrOverrun = 10000;
inline constexpr std::int32_t ErrRxOver = 10001;
inline constexpr std::int32_t ErrRxParity = 10002;
inline constexpr std::int32_t ErrTxFull = 10003;

// One serial device: opens it by name, sets the line, waits for and reads
// received bytes. It throws nothing: every operation records its outcome in
// LastError / LastErrorText, which is what its callers report.
//
// Threads: the read thread calls only ReadReceived; the main thread opens and
// closes while no read thread runs, and may Configure and CancelWait while the
// read thread waits.
class TSerialDevice {
 public:
  static constexpr std::uint64_t InvalidHandle = ~std::uint64_t{0};
  // A wait's time-out that never runs out: the wait ends when bytes come, the
  // device fails or CancelWait is called.
  static constexpr std::int32_t WaitForever = -1;

  TSerialDevice();
  explicit TSerialDevice(std::unique_ptr<ISerialComm> comm, TSerialDeviceOptions options = {});
  ~TSerialDevice();
  TSerialDevice(const TSerialDevice&) = delete;
  TSerialDevice& operator=(const TSerialDevice&) = delete;

  const TSerialDeviceOptions& Options() const { return FOptions; }

  std::uint64_t Handle() const { return FHandle; }
  bool HandleValid() const { return FHandle != InvalidHandle; }
  const std::string& DevicePath() const { return FDevicePath; }
  std::int32_t LastError() const { return FLastError.load(); }
  std::string LastErrorText() const;
  bool PortOpen() const { return FPortOpen; }
  std::int32_t PortNumber() const { return FPortNumber; }
  const TLineState& LineState() const { return FLineState; }

  static std::string VersionText() { return "Serial device driver 1.0"; }
  static std::string GetErrorDesc(std::int32_t code);

  void OpenPort(const std::string& name);
  void ClosePort();
  // True when the device took the settings; when it refused them it keeps
  // its previous ones and LastError says why.
  bool Configure(std::int32_t baud, std::int32_t bits, char parity, std::int32_t stop,
                 bool softwareFlow, bool hardwareFlow);
  // Reads the device's line settings into LineState.
  void FetchLineState();
  void FlushOutput();
  // Bytes in the input queue.
  std::int32_t BytesWaiting();
  // Waits up to timeout ms (WaitForever: without a limit) for received bytes.
  bool WaitReadable(std::int32_t timeout);
  // Reads up to count bytes, waiting at most DeadlockTimeout.
  std::int32_t ReadBytes(char* buffer, std::int32_t count);

  // The read thread's call: waits up to timeout ms (WaitForever: without a
  // limit) for received bytes, then reads what the input queue holds, at most
  // maxBytes, into bytes (empty when nothing came). False when the device
  // failed (gone away, request refused): LastError says why and nothing more
  // will come. Damaged bytes (line error flags) are still returned and are no
  // failure.
  bool ReadReceived(std::string& bytes, std::int32_t maxBytes, std::int32_t timeout);
  // From another thread, to stop the reader: ends a wait of ReadReceived at
  // once, and every later one, until the device is opened again.
  void CancelWait();

 private:
  void DecodeLineErrors(std::uint32_t flags);
  void SetDTR(bool on);
  void SetRTS(bool on);
  void ReportStatus(TSerialStatusReason reason, const std::string& value);
  void ParsePortNumber(const std::string& name);
  bool PortNotReady();
  bool ControlLinesOk();
  bool ApplyLineState();
  void PurgeBuffers();
  bool WaitLineEvent(std::uint32_t mask, std::int32_t timeout);
  // Records a code (0 for success) and its text.
  void SetError(std::int32_t code);

  const TSerialDeviceOptions FOptions;
  std::unique_ptr<ISerialComm> FComm;
  std::uint64_t FHandle = InvalidHandle;
  std::string FDevicePath;
  // Configure may record a failure while the read thread's wait records its
  // own outcome, so the record is guarded.
  std::atomic<std::int32_t> FLastError{0};
  mutable std::mutex FErrorLock;
  std::string FLastErrorText = "OK";
  bool FPortOpen = false;
  std::int32_t FPortNumber = -1;
  // When the input queue was last seen holding data (read thread only): a
  // wait the device layer cannot make looks at the queue seldom once the line
  // is quiet.
  std::uint32_t FLastDataMs = 0;
  // The device layer ended a wait at once without an event: it cannot watch
  // the line, so later waits look at the queue without asking it.
  bool FWaitUnwatched = false;
  // CancelWait was called since the open; such a looking wait ends on it.
  std::atomic<bool> FWaitsStopped{false};
  TLineState FLineState;
};

}  // namespace mervane
