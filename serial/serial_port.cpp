#include "serial/serial_port.h"

#include <stdexcept>

#include "serial/serial_read_thread.h"

namespace mervane {

namespace {

// Counts a call that the read thread waits on for as long as it runs.
struct THandingOver {
  int& Depth;
  explicit THandingOver(int& depth) : Depth(depth) { ++Depth; }
  ~THandingOver() { --Depth; }
};

}  // namespace

TSerialPort::TSerialPort() : TSerialPort(std::make_unique<TSerialDevice>()) {}

TSerialPort::TSerialPort(std::unique_ptr<TSerialDevice> driver) : FDriver(std::move(driver)) {}

TSerialPort::~TSerialPort() {
  CloseSequence();
}

void TSerialPort::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Value)
    OpenSequence();
  else
    CloseSequence();
  FActive = Value;
}

void TSerialPort::ConfigureDriver() {
  FDriver->Configure(static_cast<std::int32_t>(BaudRateValues[FBaudRate]),
                     DataBitsValues[FDataBits], ParityChars[FParity], StopBitsCodes[FStopBits],
                     SoftwareFlow(), HardwareFlow());
}

void TSerialPort::OpenSequence() {
  FDriver->OpenPort(Device);
  if (!FDriver->HandleValid())
    throw std::runtime_error("Could not open device " + FDriver->DevicePath());
  ConfigureDriver();
  FReaderStopped = false;
  auto thread = std::make_shared<TSerialReadThread>(*this);
  FReadThread = thread;
  thread->Start();
}

void TSerialPort::CloseSequence() {
  if (FReadThread) {
    std::shared_ptr<TSerialReadThread> thread = std::move(FReadThread);
    thread->RequestStop();
    // Closing from inside a call that the thread waits on: the thread cannot
    // end before this call returns, and it touches neither the port nor the
    // driver once it sees the stop request, so it is left to end by itself.
    if (FHandingOver == 0) {
      std::shared_ptr<TThreadDone> done = thread->Handle();
      thread.reset();
      done->WaitServingMainThread();
    }
  }
  if (FDriver->HandleValid()) {
    FDriver->FlushOutput();
    FDriver->ClosePort();
  }
}

void TSerialPort::SetBaudRate(TBaudRate Value) {
  FBaudRate = Value;
  if (FDriver->HandleValid()) ConfigureDriver();
}

void TSerialPort::SetDataBits(TDataBits Value) {
  FDataBits = Value;
  if (FDriver->HandleValid()) ConfigureDriver();
}

void TSerialPort::SetParity(TParity Value) {
  FParity = Value;
  if (FDriver->HandleValid()) ConfigureDriver();
}

void TSerialPort::SetStopBits(TStopBits Value) {
  FStopBits = Value;
  if (FDriver->HandleValid()) ConfigureDriver();
}

void TSerialPort::SetFlowControl(TFlowControl Value) {
  FFlowControl = Value;
  if (FDriver->HandleValid()) ConfigureDriver();
}

std::string TSerialPort::ReadData() {
  if (!FDriver->HandleValid())
    throw std::runtime_error(std::string("ComPort error: ") + "can not read from a closed port.");
  return RcvLineCRLF ? FDriver->ReadLine(0) : FDriver->ReadAvailable(0);
}

void TSerialPort::DeliverRxData() {
  THandingOver handingOver(FHandingOver);
  if (OnRxData) OnRxData(*this);
}

void TSerialPort::ReaderEnded(const std::string& error) {
  FReaderStopped = true;
  THandingOver handingOver(FHandingOver);
  if (OnReaderStopped) OnReaderStopped(*this, error);
}

}  // namespace mervane
