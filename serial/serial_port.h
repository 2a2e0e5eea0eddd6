#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "serial/frame_cutter.h"
#include "serial/serial_device.h"
#include "serial/serial_settings.h"

namespace mervane {

class TSerialReadThread;
class TThreadDone;
struct TSerialReaderLink;

using TSerialStatusEvent = std::function<void(class TSerialPort& sender, TSerialStatusReason reason,
                                              const std::string& value)>;

// An open that failed because the device refused the line settings (a rate,
// size or parity it cannot do): nothing but other settings, or another
// device, can mend it.
class TLineSettingsRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a reader ended while its port stayed open.
enum class TReaderStop {
  HandlerFailed,  // the data handler raised
  DeviceFailed,   // the device went away or refused to go on
};

// The serial port as the program uses it: the device name and the five line
// settings, Active to open and close, and OnRxData on the main thread for
// every line that arrives; the handler takes it with ReadData.
//
// The road of a line: the read thread reads what the device has, cuts lines
// (TLineSplitter) and posts each finished one to the main thread without
// waiting; there it is queued for ReadData and OnRxData is raised. Nothing is
// shared between the threads but the driver's device and the posted lines.
// Main thread only.
class TSerialPort {
 public:
  TSerialPort();
  explicit TSerialPort(std::unique_ptr<TSerialDevice> driver);
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  bool Active() const { return FActive; }
  // Throws std::runtime_error "Could not open device <path>" when the open
  // fails (followed by the line settings and the system's reason when they
  // could not be set), TLineSettingsRefused when the device refused them;
  // the port stays closed either way.
  void SetActive(bool value);

  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate value);
  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits value);
  TParity Parity() const { return FParity; }
  void SetParity(TParity value);
  TFlowControl FlowControl() const { return FFlowControl; }
  void SetFlowControl(TFlowControl value);
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits value);

  TSerialDevice& Driver() { return *FDriver; }
  // "9600 baud, 8 data bits, parity None, stop bits 1, flow control None".
  std::string LineSettingsText() const;

  std::string Device = "COM1";
  // Read at open: lines ended by CR LF, or every piece as it arrives.
  bool RcvLineCRLF = false;
  // Read at open: the reader sends frames (TFrameCutter) instead of lines;
  // each whole frame with a right checksum arrives as one piece for
  // ReadData. RcvLineCRLF is then not looked at.
  bool Framed = false;
  std::function<void(TSerialPort& sender)> OnRxData;
  // Held for a status handler; the driver's status reports are not passed on
  // to it, as the program follows none.
  TSerialStatusEvent OnStatus;
  // Raised on the main thread when the reader has ended while the port stays
  // open: the data handler raised (error is its message), or the device failed
  // (error is the system's reason). Nothing more arrives until the port is
  // closed and opened again.
  std::function<void(TSerialPort& sender, TReaderStop why, const std::string& error)>
      OnReaderStopped;
  // Raised on the main thread when a close gave up waiting for the reader
  // (ReaderStopPatience): the device layer holds it in a call that does not
  // return. The port is closed for the program; the device stays open and is
  // the reader's until it ends, and an open meanwhile fails. Not raised by
  // the destructor.
  std::function<void(TSerialPort& sender)> OnReaderNotEnded;
  // Raised on the main thread once for every line that grew past
  // TLineSplitter::MaxLineBytes without a line end; its bytes were dropped.
  std::function<void(TSerialPort& sender)> OnLineDropped;
  // Raised on the main thread for every piece a framed reader sent that was
  // no frame to hand on (TFrameCutter says which and keeps its bytes).
  std::function<void(TSerialPort& sender, TFrameDrop why, const std::string& bytes)> OnFrameDropped;
  bool ReaderStopped() const { return FReaderStopped; }

  // The next received line (RcvLineCRLF) or piece; empty when none waits.
  // Throws std::runtime_error "ComPort error: can not read from a closed port."
  std::string ReadData();

  // Lines that no handler took are not kept beyond this many.
  static constexpr std::size_t MaxUnreadLines = 256;
  // How long a close waits for the reader: a healthy one's wait ends at the
  // stop at once (within one look at the queue where the device layer cannot
  // wait), and a device layer stuck in the system must not hold the user's
  // Exit or settings change for ever.
  static constexpr std::uint32_t ReaderStopPatienceMs = 2000;

 private:
  friend class TSerialReadThread;

  void OpenSequence();
  // notify: raise OnReaderNotEnded when the reader is left running.
  void CloseSequence(bool notify = true);
  void StopReader();
  bool ConfigureDriver();
  // Called through the posted calls of the read thread.
  void Deliver(std::string line);
  void LineDropped();
  void FrameDropped(TFrameDrop why, const std::string& bytes);
  void ReaderEnded(TReaderStop why, const std::string& error);
  bool SoftwareFlow() const { return FFlowControl == fcXonXoff; }
  bool HardwareFlow() const { return FFlowControl == fcHardware; }

  std::shared_ptr<TSerialDevice> FDriver;
  std::shared_ptr<TSerialReadThread> FReadThread;
  // A reader a close gave up on: the device is closed once it has ended.
  std::shared_ptr<TThreadDone> FUnendedReader;
  std::shared_ptr<TSerialReaderLink> FLink;
  std::deque<std::string> FReceived;
  bool FActive = false;
  TBaudRate FBaudRate = br___110;
  TDataBits FDataBits = db8bits;
  TParity FParity = pNone;
  TFlowControl FFlowControl = fcNone;
  TStopBits FStopBits = sbOne;
  bool FReaderStopped = false;
};

}  // namespace mervane
