#include "serial/serial_port.h"

#include <exception>
#include <stdexcept>

#include "base/exception_text.h"
#include "serial/serial_read_thread.h"

namespace mervane {

TSerialPort::TSerialPort() : TSerialPort(std::make_unique<TSerialDevice>()) {}

TSerialPort::TSerialPort(std::unique_ptr<TSerialDevice> driver) : FDriver(std::move(driver)) {}

TSerialPort::~TSerialPort() {
  // The handlers may belong to an owner that is being destroyed.
  CloseSequence(false);
}

void TSerialPort::SetActive(bool value) {
  if (value == FActive) return;
  if (value)
    OpenSequence();
  else
    CloseSequence();
  FActive = value;
}

bool TSerialPort::ConfigureDriver() {
  return FDriver->Configure(static_cast<std::int32_t>(BaudRateValues[FBaudRate]),
                            DataBitsValues[FDataBits], ParityChars[FParity],
                            StopBitsCodes[FStopBits], SoftwareFlow(), HardwareFlow());
}

void TSerialPort::OpenSequence() {
  if (FUnendedReader) {
    if (!FUnendedReader->Finished())
      throw std::runtime_error("Could not open device " + FDriver->DevicePath() +
                               ": its earlier reader has not ended yet");
    FUnendedReader.reset();
    if (FDriver->HandleValid()) FDriver->ClosePort();
  }
  FDriver->OpenPort(Device);
  if (!FDriver->HandleValid())
    throw std::runtime_error("Could not open device " + FDriver->DevicePath());
  if (!ConfigureDriver()) {
    // Left open, the port would read at the device's old settings and relay
    // garbled lines as if all were well.
    const bool refused = IsRefusedSettingCode(FDriver->LastError());
    std::string message =
        "Could not open device " + FDriver->DevicePath() + ": " +
        (refused ? "the device refused the line settings (" + LineSettingsText() + ")"
                 : "the line settings (" + LineSettingsText() + ") could not be set") +
        ": " + FDriver->LastErrorText();
    FDriver->ClosePort();
    if (refused) throw TLineSettingsRefused(message);
    throw std::runtime_error(message);
  }
  FReaderStopped = false;
  FLink = std::make_shared<TSerialReaderLink>();
  FLink->Port = this;
  FReadThread = std::make_shared<TSerialReadThread>(FDriver, RcvLineCRLF, Framed, FLink);
  FReadThread->Start();
}

void TSerialPort::StopReader() {
  // Lines already posted by this reader find nobody.
  if (FLink) FLink->Port = nullptr;
  FLink.reset();
  FReceived.clear();
  if (FReadThread) {
    FReadThread->RequestStop();
    FDriver->CancelWait();
  }
}

void TSerialPort::CloseSequence(bool notify) {
  StopReader();
  if (std::shared_ptr<TSerialReadThread> thread = std::move(FReadThread)) {
    // The thread never waits for the main thread, so this wait cannot
    // deadlock, also not from inside a data handler; the stop ends the
    // thread's wait at once unless the device layer never returns.
    std::shared_ptr<TThreadDone> done = thread->Handle();
    thread.reset();
    if (!done->Wait(ReaderStopPatienceMs)) {
      // Closing the device under the thread would pull it from a call in
      // progress: it stays open, owned by the thread as well.
      FUnendedReader = std::move(done);
      if (notify && OnReaderNotEnded) OnReaderNotEnded(*this);
      return;
    }
  }
  if (FDriver->HandleValid()) {
    FDriver->FlushOutput();
    FDriver->ClosePort();
  }
}

void TSerialPort::SetBaudRate(TBaudRate value) {
  FBaudRate = value;
  if (FActive) ConfigureDriver();
}

void TSerialPort::SetDataBits(TDataBits value) {
  FDataBits = value;
  if (FActive) ConfigureDriver();
}

void TSerialPort::SetParity(TParity value) {
  FParity = value;
  if (FActive) ConfigureDriver();
}

void TSerialPort::SetStopBits(TStopBits value) {
  FStopBits = value;
  if (FActive) ConfigureDriver();
}

void TSerialPort::SetFlowControl(TFlowControl value) {
  FFlowControl = value;
  if (FActive) ConfigureDriver();
}

std::string TSerialPort::LineSettingsText() const {
  return BaudRateToStr(FBaudRate) + " baud, " + DataBitsToStr(FDataBits) + " data bits, parity " +
         ParityToStr(FParity) + ", stop bits " + StopBitsToStr(FStopBits) + ", flow control " +
         FlowControlToStr(FFlowControl);
}

std::string TSerialPort::ReadData() {
  if (!FActive || !FDriver->HandleValid())
    throw std::runtime_error(std::string("ComPort error: ") + "can not read from a closed port.");
  if (FReceived.empty()) return {};
  std::string line = std::move(FReceived.front());
  FReceived.pop_front();
  return line;
}

void TSerialPort::Deliver(std::string line) {
  if (FReceived.size() >= MaxUnreadLines) FReceived.pop_front();
  FReceived.push_back(std::move(line));
  std::shared_ptr<TSerialReaderLink> link = FLink;
  try {
    if (OnRxData) OnRxData(*this);
  } catch (...) {
    // The handler may have closed or reopened the port before it raised;
    // only the reader it was called for is stopped.
    if (FLink != link || !link) return;
    StopReader();
    ReaderEnded(TReaderStop::HandlerFailed, ExceptionText(std::current_exception()));
  }
}

void TSerialPort::LineDropped() {
  if (OnLineDropped) OnLineDropped(*this);
}

void TSerialPort::FrameDropped(TFrameDrop why, const std::string& bytes) {
  if (OnFrameDropped) OnFrameDropped(*this, why, bytes);
}

void TSerialPort::ReaderEnded(TReaderStop why, const std::string& error) {
  FReaderStopped = true;
  if (why == TReaderStop::DeviceFailed) StopReader();
  if (OnReaderStopped) OnReaderStopped(*this, why, error);
}

}  // namespace mervane
