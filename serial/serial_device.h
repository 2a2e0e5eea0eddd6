#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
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

using TSerialStatusHook = std::function<void(TSerialDevice& Sender, TSerialStatusReason Reason,
                                             const std::string& Value)>;

// Raised by a failed operation only while RaiseExcept is true.
class ESerialError : public std::runtime_error {
 public:
  ESerialError(std::int32_t code, const std::string& message);
  std::int32_t ErrorCode;
  std::string ErrorMessage;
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
// received bytes, and records the outcome of every operation in LastError /
// LastErrorText.
//
// Threads: the read thread calls only ReadReceived; the main thread opens and
// closes while no read thread runs, and may Configure and CancelWait while the
// read thread waits.
class TSerialDevice {
 public:
  static constexpr std::uint64_t InvalidHandle = ~std::uint64_t{0};

  TSerialDevice();
  explicit TSerialDevice(std::unique_ptr<ISerialComm> comm);
  virtual ~TSerialDevice();
  TSerialDevice(const TSerialDevice&) = delete;
  TSerialDevice& operator=(const TSerialDevice&) = delete;

  // Published settings and hooks; the program keeps the defaults.
  TSerialStatusHook OnStatus;
  bool RaiseExcept = false;
  bool TestDSR = false;
  bool TestCTS = false;
  std::int32_t DeadlockTimeout = 30000;
  std::int32_t InputQueueSize = 4096;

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

  virtual void DecodeLineErrors(std::uint32_t flags);
  virtual void SetDTR(bool on);
  virtual void SetRTS(bool on);
  virtual void ReportStatus(TSerialStatusReason reason, const std::string& value);
  virtual void ParsePortNumber(const std::string& name);
  virtual bool PortNotReady();
  virtual bool ControlLinesOk();
  virtual void ClosePort();
  virtual void Configure(std::int32_t baud, std::int32_t bits, char parity, std::int32_t stop,
                         bool softwareFlow, bool hardwareFlow);
  virtual void OpenPort(const std::string& name);
  virtual void ApplyLineState();
  virtual void FetchLineState();
  virtual std::int32_t ReadBytes(char* buffer, std::int32_t count);
  virtual std::int32_t BytesWaiting();
  virtual void FlushOutput();
  virtual void PurgeBuffers();
  virtual bool WaitReadable(std::int32_t timeout);
  // Records platformCode (0 for success) and returns it.
  virtual std::int32_t CheckResult(std::int32_t platformCode);
  virtual void RaiseIfFailed();
  virtual void SetError(std::int32_t code);
  virtual void FailWith(std::int32_t code);

  bool WaitLineEvent(std::uint32_t mask, std::int32_t timeout);

  // The read thread's call: waits up to timeout ms for received bytes, then
  // reads what the input queue holds, at most maxBytes, into bytes (empty when
  // nothing came). False when the device failed (gone away, request refused):
  // LastError says why and nothing more will come. Damaged bytes (line error
  // flags) are still returned and are no failure.
  bool ReadReceived(std::string& bytes, std::int32_t maxBytes, std::int32_t timeout);
  // From another thread: ends a wait of ReadReceived early.
  void CancelWait();

 private:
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
  TLineState FLineState;
};

}  // namespace mervane
