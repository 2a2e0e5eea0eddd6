#pragma once

#include <functional>
#include <memory>
#include <string>

#include "serial/serial_device.h"
#include "serial/serial_settings.h"

namespace mervane {

class TSerialReadThread;

using TSerialStatusEvent = std::function<void(class TSerialPort& Sender, TSerialStatusReason Reason,
                                              const std::string& Value)>;

// The serial port as the program uses it: the device name and the five line
// settings, Active to open and close, and OnRxData on the main thread whenever
// data arrives; the handler fetches it with ReadData. Main thread only.
class TSerialPort {
 public:
  TSerialPort();
  explicit TSerialPort(std::unique_ptr<TSerialDevice> driver);
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  bool Active() const { return FActive; }
  // Throws std::runtime_error "Could not open device <path>" when the open fails.
  void SetActive(bool Value);

  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate Value);
  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits Value);
  TParity Parity() const { return FParity; }
  void SetParity(TParity Value);
  TFlowControl FlowControl() const { return FFlowControl; }
  void SetFlowControl(TFlowControl Value);
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits Value);

  TSerialDevice& Driver() { return *FDriver; }

  std::string Device = "COM1";
  bool RcvLineCRLF = false;
  std::function<void(TSerialPort& Sender)> OnRxData;
  // Stored only; the driver's status hook stays unassigned.
  TSerialStatusEvent OnStatus;
  // Raised on the main thread when the read thread has ended because the data
  // handler raised; Error is the handler's message. The port stays open but
  // delivers nothing more until it is closed and opened again.
  std::function<void(TSerialPort& Sender, const std::string& Error)> OnReaderStopped;
  bool ReaderStopped() const { return FReaderStopped; }

  // The received line (RcvLineCRLF) or all received bytes; empty when none.
  // Throws std::runtime_error "ComPort error: can not read from a closed port."
  std::string ReadData();

 private:
  friend class TSerialReadThread;

  void OpenSequence();
  void CloseSequence();
  void ConfigureDriver();
  // Called by the read thread through the main thread.
  void DeliverRxData();
  void ReaderEnded(const std::string& error);
  bool SoftwareFlow() const { return FFlowControl == fcXonXoff; }
  bool HardwareFlow() const { return FFlowControl == fcHardware; }

  std::unique_ptr<TSerialDevice> FDriver;
  std::shared_ptr<TSerialReadThread> FReadThread;
  bool FActive = false;
  TBaudRate FBaudRate = br___110;
  TDataBits FDataBits = db8bits;
  TParity FParity = pNone;
  TFlowControl FFlowControl = fcNone;
  TStopBits FStopBits = sbOne;
  bool FReaderStopped = false;
  int FHandingOver = 0;  // depth of calls the read thread waits on
};

}  // namespace mervane
