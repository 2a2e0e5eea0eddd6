#include "app/reader_keeper.h"

#include <stdexcept>
#include <utility>

#include "app/log.h"
#include "app/settings_table.h"
#include "base/exception_text.h"
#include "serial/line_splitter.h"
#include "serial/serial_comm.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "websocket/status_answer.h"

namespace mervane {

TReaderKeeper::TReaderKeeper(TSerialPort& port, TKeeper::TClock clock, TSettingGetter setting)
    : FPort(port), FSetting(std::move(setting)), FKeeper(std::move(clock)) {
  FKeeper.OnRetry = [this] { Retry(); };
  FKeeper.OnFailed = [this](const std::string& error) { TellFailed(error); };
  FKeeper.OnBack = [this] { TellBack(); };
}

void TReaderKeeper::Start() {
  FPort.SetBaudRate(StrToBaudRate(FSetting(SettingName::BaudRate)));
  FPort.SetDataBits(StrToDataBits(FSetting(SettingName::DataBits)));
  FPort.SetStopBits(StrToStopBits(FSetting(SettingName::StopBits)));
  FPort.SetParity(StrToParity(FSetting(SettingName::Parity)));
  FPort.SetFlowControl(StrToFlowControl(FSetting(SettingName::FlowControl)));
  FPort.RcvLineCRLF = true;
  const std::string device = FSetting(SettingName::Device);
  if (device.empty()) {
    Log::Info("No reader device is set");
    StateChanged();
    return;
  }
  FPort.Device = device;
  Open();
}

void TReaderKeeper::Reopen() {
  if (FPort.Active()) Log::Info("Reader device " + FPort.Device + " closed");
  // The old device is not waited for any longer, and a look-alike is news again.
  FKeeper.Restart();
  FToldLookAlikes.clear();
  FPort.SetActive(false);
  FPort.Device = FSetting(SettingName::Device);
  FPort.SetBaudRate(StrToBaudRate(FSetting(SettingName::BaudRate)));
  FPort.SetDataBits(StrToDataBits(FSetting(SettingName::DataBits)));
  FPort.SetStopBits(StrToStopBits(FSetting(SettingName::StopBits)));
  FPort.SetParity(StrToParity(FSetting(SettingName::Parity)));
  FPort.SetFlowControl(StrToFlowControl(FSetting(SettingName::FlowControl)));
  Open();
}

void TReaderKeeper::Stop() {
  FClosed = true;
  FKeeper.Stop();
}

void TReaderKeeper::Close() {
  Stop();
  if (FPort.Active()) {
    FPort.SetActive(false);
    Log::Info("Reader device " + FPort.Device + " closed");
  }
}

void TReaderKeeper::Open() {
  try {
    FPort.SetActive(true);
    FError.clear();
    LogOpened();
    FKeeper.Works();
  } catch (...) {
    TKeeper::TFailure failure = RememberOpenFailure(std::current_exception());
    if (FMissing && Follow()) return;
    // The caller tells the user; the keeper only tries again.
    FKeeper.Failed(FError, failure, true);
    StateChanged();
    // Told with the system's reason and, where there is one, what to do.
    throw std::runtime_error(FError);
  }
  StateChanged();
}

TKeeper::TFailure TReaderKeeper::RememberOpenFailure(std::exception_ptr error) {
  TSerialDevice& driver = FPort.Driver();
  FMissing = IsMissingDeviceCode(driver.LastError());
  FError = ExceptionText(error);
  if (driver.LastError() != 0) {
    std::string reason = driver.LastErrorText();
    const std::string advice = OpenFailureAdvice(driver.DevicePath(), driver.LastError());
    if (!advice.empty() && !reason.empty() && reason.back() != '.') reason += '.';
    FError += ": " + reason + (advice.empty() ? "" : " " + advice);
  }
  // No device named, or line settings the device refuses: only the settings
  // can mend that, so trying again would only open and close the port.
  try {
    std::rethrow_exception(error);
  } catch (const TLineSettingsRefused&) {
    return TKeeper::TFailure::Lasts;
  } catch (...) {
  }
  return FPort.Device.empty() ? TKeeper::TFailure::Lasts : TKeeper::TFailure::Heals;
}

void TReaderKeeper::Retry() {
  if (FClosed) return;
  if (FPort.Active()) {
    FKeeper.Works();
    return;
  }
  try {
    FPort.SetActive(true);
  } catch (...) {
    TKeeper::TFailure failure = RememberOpenFailure(std::current_exception());
    if (FMissing && Follow()) return;
    FKeeper.Failed(FError, failure);  // quiet unless it is news
    StateChanged();
    return;
  }
  FError.clear();
  StateChanged();
  Log::Info("Reader device " + FPort.Device + " back");
  LogOpened();
  FKeeper.Works();
}

void TReaderKeeper::TellFailed(const std::string& error) {
  if (FMissing) {
    Notice("Считыватель на " + FPort.Device +
           " отключён. Подключение восстановится, когда он появится.");
    return;
  }
  Log::Error(error);
  Notice(error);
}

void TReaderKeeper::TellBack() {
  Notice("Считыватель на " + FPort.Device + " подключён.");
}

bool TReaderKeeper::Follow() {
  const std::string identity = FSetting(SettingName::ReaderId);
  const std::string configured = FPort.Device;
  if (identity.empty() || configured.empty()) return false;
  const std::vector<TComPortInfo> ports = ListComPortInfos(configured);
  for (const TComPortInfo& port : ports) {
    if (port.Name == configured || ComPortIdentity(port) != identity) continue;
    FPort.Device = port.Name;
    try {
      FPort.SetActive(true);
    } catch (...) {
      Log::Warning("Reader " + identity + " found on " + port.Name +
                   " but not opened: " + ExceptionText(std::current_exception()));
      FPort.Device = configured;
      return false;
    }
    // Found: not waited for under the old name; told below as found.
    FKeeper.Restart();
    FError.clear();
    try {
      if (OnFollowed) OnFollowed(port.Name);
    } catch (...) {
      Log::Warning(
          "Reader " + identity + " moved to " + port.Name +
          "; the new name applies for this run only: " + ExceptionText(std::current_exception()));
    }
    Log::Info("Reader " + identity + " gone from " + configured + ", found on " + port.Name);
    LogOpened();
    StateChanged();
    Notice("Считыватель найден на " + port.Name + ".");
    return true;
  }
  // The same kind of device with another serial number (or in another socket,
  // for one without) may be somebody else's: named once, never taken.
  const std::string device = IdentityDevice(identity);
  for (const TComPortInfo& port : ports) {
    const std::string other = ComPortIdentity(port);
    if (device.empty() || other.empty() || other == identity || IdentityDevice(other) != device ||
        !FToldLookAlikes.insert(other).second)
      continue;
    Log::Warning("Reader " + identity + " missing; " + port.Name + " holds " + other +
                 ", not taken");
    Notice("На " + port.Name + " подключён такой же считыватель (" + device +
           "), но не тот, что выбран в настройках; он не открыт. Если читать нужно его, выберите " +
           port.Name + " в настройках.");
  }
  return false;
}

void TReaderKeeper::DeviceArrived() {
  FKeeper.TryNow();
}

void TReaderKeeper::ReaderStopped(TReaderStop why, const std::string& error) {
  if (why == TReaderStop::HandlerFailed) {
    FError = "Serial port " + FPort.Device + " stopped reading: " + error;
    StateChanged();
    if (OnError) OnError(FError);
    return;
  }
  // The device went away (unplugged, knocked loose): close it and wait for it
  // to come back, telling the user once.
  FPort.SetActive(false);
  FMissing = true;
  FError = "Serial port " + FPort.Device + " lost its device: " + error;
  Log::Warning("Reader device " + FPort.Device + " lost: " + error);
  FKeeper.Failed(FError);
  StateChanged();
}

void TReaderKeeper::LineDropped() {
  Log::Warning("Serial port " + FPort.Device + " received more than " +
               std::to_string(TLineSplitter::MaxLineBytes) +
               " bytes without a line end; the line is dropped up to its line end, reading goes on "
               "with the next line");
}

void TReaderKeeper::ReaderNotEnded() {
  Log::Warning("Serial port " + FPort.Device + ": its read thread did not end within " +
               std::to_string(TSerialPort::ReaderStopPatienceMs) +
               " ms of the close; it is left to end by itself and holds the device until then");
}

void TReaderKeeper::LogOpened() {
  if (!FPort.Active()) return;
  FOpened = TComPortInfo{};
  FOpened.Name = FPort.Device;
  for (const TComPortInfo& port : ListComPortInfos(FPort.Device))
    if (port.Name == FPort.Device) FOpened = port;
  Log::Info("Reader device " + ComPortText(FOpened) + " opened (" + FPort.LineSettingsText() + ")");
}

TReaderState TReaderKeeper::State() const {
  if (FPort.Active() && !FPort.ReaderStopped()) return TReaderState::Connected;
  if (FKeeper.Retrying() && FMissing) return TReaderState::Waiting;
  if (FError.empty() && FSetting(SettingName::Device).empty()) return TReaderState::None;
  return TReaderState::Error;
}

std::string TReaderKeeper::StateText() const {
  if (FPort.Active() && !FPort.ReaderStopped()) {
    // The device read from, when the system describes it.
    const std::string port = ComPortText(FOpened);
    return port == FOpened.Name ? "подключён" : "подключён: " + port;
  }
  if (FKeeper.Retrying() && FMissing) return "нет устройства, жду подключения";
  if (FError.empty() && FSetting(SettingName::Device).empty()) return "порт не выбран";
  return FError;
}

void TReaderKeeper::Notice(const std::string& text) {
  if (OnNotice) OnNotice(text);
}

void TReaderKeeper::StateChanged() {
  if (OnStateChanged) OnStateChanged();
}

}  // namespace mervane
