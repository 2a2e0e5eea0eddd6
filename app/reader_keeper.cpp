/*
 * Runs one numbered reader, either on a serial port or, for the Pcsc kind, through a
 * TPcscReaderKeeper made on demand. Start and Reopen go through Apply, which reads the settings
 * and picks the branch. On the serial branch TryOpen does the opening for first tries and retries
 * alike, and a failure is kept in FError and FMissing before FKeeper hears of it, because the
 * keeper's callbacks, State() and StateText() read those two. When the device is missing, Follow
 * looks for the same reader under another port name.
 */
#include "app/reader_keeper.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/app_texts.h"
#include "app/log.h"
#include "app/settings_table.h"
#include "base/exception_text.h"
#include "serial/frame_cutter.h"
#include "serial/line_splitter.h"
#include "serial/serial_comm.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "websocket/status_answer.h"

namespace mervane {

namespace {

// Outside shares the final return, which also gives a text for a value that is none of the cases.
const char* DropText(TFrameDrop why) {
  switch (why) {
    case TFrameDrop::BadChecksum:
      return "a frame with a wrong checksum";
    case TFrameDrop::Cut:
      return "a frame cut off before its end";
    case TFrameDrop::Malformed:
      return "a malformed frame";
    case TFrameDrop::Outside:
      break;
  }
  return "bytes outside frames";
}

}  // namespace

// FClock copies the clock and FKeeper moves it away, so FClock has to be declared before FKeeper:
// members are initialised in the order of declaration.
TReaderKeeper::TReaderKeeper(TSerialPort& port, TKeeper::TClock clock, TSettingGetter setting,
                             int number, TPcscReader::TApiFactory pcscApi)
    : FPort(port),
      FSetting(std::move(setting)),
      FNumber(number),
      FClock(clock),
      FPcscApi(std::move(pcscApi)),
      FKeeper(std::move(clock)) {
  FKeeper.OnRetry = [this] { Retry(); };
  FKeeper.OnFailed = [this](const std::string& error) { TellFailed(error); };
  FKeeper.OnBack = [this] { TellBack(); };
}

std::string TReaderKeeper::Setting(std::string_view key) const {
  return FSetting(ReaderSettingName(FNumber, key).c_str());
}

// The line ends keep neighbouring values apart: "1" and "23" differ from "12" and "3".
// ReaderKey::Id is not in the list, so a new identity alone does not count as a change.
std::string TReaderKeeper::SettingsText() const {
  std::string text;
  for (const char* key : {ReaderKey::Device, ReaderKey::BaudRate, ReaderKey::DataBits,
                          ReaderKey::StopBits, ReaderKey::Parity, ReaderKey::FlowControl,
                          ReaderKey::Kind, ReaderKey::Name, ReaderKey::Mifare})
    text += Setting(key) + '\n';
  return text;
}

bool TReaderKeeper::SettingsChanged() const {
  return SettingsText() != FApplied;
}

void TReaderKeeper::Configure() {
  FApplied = SettingsText();
  FKind = ReaderKindOf(Setting(ReaderKey::Kind));
  FName = Setting(ReaderKey::Name);
  FMifare = Setting(ReaderKey::Mifare) == "1";
  FDropped = {};
  FPort.Device = Setting(ReaderKey::Device);
  FPort.SetBaudRate(StrToBaudRate(Setting(ReaderKey::BaudRate)));
  FPort.SetDataBits(StrToDataBits(Setting(ReaderKey::DataBits)));
  FPort.SetStopBits(StrToStopBits(Setting(ReaderKey::StopBits)));
  FPort.SetParity(StrToParity(Setting(ReaderKey::Parity)));
  FPort.SetFlowControl(StrToFlowControl(Setting(ReaderKey::FlowControl)));
  FPort.RcvLineCRLF = true;
  FPort.Framed = FKind == TReaderKind::Framed;
}

void TReaderKeeper::Start() {
  Apply(false);
}

void TReaderKeeper::Reopen() {
  // Logged while FPort.Device still holds the old name; Apply replaces it below.
  if (FPort.Active()) Log::Info("Reader device " + FPort.Device + " closed");
  // The old device is not waited for any longer, and a look-alike is news again.
  FKeeper.Restart();
  FToldLookAlikes.clear();
  FPort.SetActive(false);
  FError.clear();
  Apply(true);
}

// unsetFails decides about an empty serial device: Start passes false and it is merely logged,
// Reopen passes true and Open throws for it.
void TReaderKeeper::Apply(bool unsetFails) {
  Configure();
  if (FKind == TReaderKind::Pcsc) {
    StartPcsc();
    return;
  }
  StopPcsc();
  if (FPort.Device.empty() && !unsetFails) {
    Log::Info("No reader device is set");
    StateChanged();
    return;
  }
  Open();
}

void TReaderKeeper::StartPcsc() {
  // Made on the first use and kept over later starts, which just point it at another device. The
  // lambdas look up OnCard and the rest when called, so those may be set afterwards.
  if (!FPcsc) {
    FPcsc = std::make_unique<TPcscReaderKeeper>(FClock, FPcscApi);
    FPcsc->OnNotice = [this](const std::string& text) { Notice(text); };
    FPcsc->OnStateChanged = [this] { StateChanged(); };
    FPcsc->OnCard = [this](const TPcscCard& card) {
      if (OnCard) OnCard(card);
    };
  }
  // Its device is the PC/SC reader's name; empty watches every one.
  FPcsc->Start(FPort.Device);
}

void TReaderKeeper::StopPcsc() {
  if (!FPcsc) return;
  FPcsc->Stop();
  FPcsc.reset();
  StateChanged();
}

// FClosed keeps a late Retry from opening the port. FPcsc is stopped but not destroyed, so State()
// can still ask it. The serial port stays open until Close.
void TReaderKeeper::Stop() {
  FClosed = true;
  FKeeper.Stop();
  if (FPcsc) FPcsc->Stop();
}

void TReaderKeeper::Close() {
  Stop();
  if (FPort.Active()) {
    FPort.SetActive(false);
    Log::Info("Reader device " + FPort.Device + " closed");
  }
}

void TReaderKeeper::Open() {
  // Told with the system's reason and, where there is one, what to do.
  if (!TryOpen(true)) throw std::runtime_error(FError);
}

// told is true when the caller reports the failure itself (Open throws it) and false for a retry.
// Finding the reader under another name counts as success.
bool TReaderKeeper::TryOpen(bool told) {
  try {
    FPort.SetActive(true);
  } catch (...) {
    // Comes before the test of FMissing, which it sets.
    TKeeper::TFailure failure = RememberOpenFailure(std::current_exception());
    if (FMissing && Follow()) return true;
    // Told by the caller, or by the keeper when it is news.
    FKeeper.Failed(FError, failure, told);
    StateChanged();
    return false;
  }
  FError.clear();
  if (!told) Log::Info("Reader device " + FPort.Device + " back");
  LogOpened();
  FKeeper.Works();
  StateChanged();
  return true;
}

TKeeper::TFailure TReaderKeeper::RememberOpenFailure(std::exception_ptr error) {
  TSerialDevice& driver = FPort.Driver();
  FMissing = IsMissingDeviceCode(driver.LastError());
  FError = ExceptionText(error);
  // Zero means the system gave no reason, so the exception's text stands alone. Otherwise "Cannot
  // open" with reason "Access denied" and advice "Close it" becomes "Cannot open: Access denied.
  // Close it"; the full stop is added just when advice follows and the reason lacks one.
  if (driver.LastError() != 0) {
    std::string reason = driver.LastErrorText();
    const std::string advice = OpenFailureAdvice(driver.DevicePath(), driver.LastError());
    if (!advice.empty() && !reason.empty() && reason.back() != '.') reason += '.';
    FError += ": " + reason + (advice.empty() ? "" : " " + advice);
  }
  // No device named, or line settings the device refuses: only the settings
  // can mend that, so trying again would only open and close the port.
  try {
    // Thrown again to sort it by type; an exception of another type falls through to the test of
    // the device name.
    std::rethrow_exception(error);
  } catch (const TLineSettingsRefused&) {
    return TKeeper::TFailure::Lasts;
  } catch (...) {
  }
  return FPort.Device.empty() ? TKeeper::TFailure::Lasts : TKeeper::TFailure::Heals;
}

void TReaderKeeper::Retry() {
  if (FClosed) return;
  // Already open by some other way: the keeper is told so, and the port is not opened a second
  // time.
  if (FPort.Active()) {
    FKeeper.Works();
    return;
  }
  TryOpen(false);  // quiet unless it is news
}

// A missing device gets a notice naming the reader instead of the system's error text.
void TReaderKeeper::TellFailed(const std::string& error) {
  if (FMissing) {
    Notice(ReaderGoneText(FName, FPort.Device));
    return;
  }
  Log::Error(error);
  Notice(error);
}

void TReaderKeeper::TellBack() {
  Notice(ReaderBackText(FName, FPort.Device));
}

// Looks for the configured identity on the other ports. With the reader set on COM3 and its
// identity now on COM5, the port is opened as COM5 and the new name is handed to OnFollowed to be
// kept. Without a stored identity or a device name there is nothing to compare, and the answer is
// false.
bool TReaderKeeper::Follow() {
  const std::string identity = Setting(ReaderKey::Id);
  const std::string configured = FPort.Device;
  if (identity.empty() || configured.empty()) return false;
  const std::vector<TComPortInfo> ports = ListComPortInfos(configured);
  for (const TComPortInfo& port : ports) {
    // The configured name has just failed to open, so it is passed over even if the system still
    // lists it.
    if (port.Name == configured || ComPortIdentity(port) != identity) continue;
    FPort.Device = port.Name;
    try {
      FPort.SetActive(true);
    } catch (...) {
      Log::Warning("Reader " + identity + " found on " + port.Name +
                   " but not opened: " + ExceptionText(std::current_exception()));
      // Put back so that the next retries go on waiting for the configured name.
      FPort.Device = configured;
      return false;
    }
    // Found: not waited for under the old name; told below as found.
    FKeeper.Restart();
    FError.clear();
    // The reader is already open here, so failing to keep its new name must not count as failing
    // to open it.
    try {
      if (OnFollowed) OnFollowed(ReaderSettingName(FNumber, ReaderKey::Device), port.Name);
    } catch (...) {
      Log::Warning(
          "Reader " + identity + " moved to " + port.Name +
          "; the new name applies for this run only: " + ExceptionText(std::current_exception()));
    }
    Log::Info("Reader " + identity + " gone from " + configured + ", found on " + port.Name);
    LogOpened();
    StateChanged();
    Notice(ReaderFoundText(FName, port.Name));
    return true;
  }
  // The same kind of device with another serial number (or in another socket,
  // for one without) may be somebody else's: named once, never taken.
  const std::string device = IdentityDevice(identity);
  for (const TComPortInfo& port : ports) {
    const std::string other = ComPortIdentity(port);
    // The insert stands last so that only a true look-alike enters the set. Its first sighting is
    // told; on the next retry insert reports it as present and the port is skipped. Reopen empties
    // the set.
    if (device.empty() || other.empty() || other == identity || IdentityDevice(other) != device ||
        !FToldLookAlikes.insert(other).second)
      continue;
    Log::Warning("Reader " + identity + " missing; " + port.Name + " holds " + other +
                 ", not taken");
    Notice(ReaderLookAlikeText(port.Name, device));
  }
  return false;
}

void TReaderKeeper::DeviceArrived() {
  FKeeper.TryNow();
}

void TReaderKeeper::ReaderStopped(TReaderStop why, const std::string& error) {
  // The handler failed, not the device: there is nothing to wait for, so the keeper is not told
  // and no retry is asked for.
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

void TReaderKeeper::FrameDropped(TFrameDrop why, const std::string& bytes) {
  // Taken before the count below goes up. A first bad checksum is logged and gives the notice, a
  // cut frame after it is logged without one, and a second bad checksum is just counted. Configure
  // clears the counts, so a reopened reader is told of again.
  const bool first = std::all_of(FDropped.begin(), FDropped.end(), [](auto n) { return n == 0; });
  if (FDropped[static_cast<std::size_t>(why)]++ == 0)
    Log::Warning("Serial port " + FPort.Device + " sent " + DropText(why) + " (" +
                 std::to_string(bytes.size()) + " bytes); dropped, and such pieces from now on");
  if (first) {
    // Told once: a reader of another kind would fill the tray otherwise.
    Notice(ReaderNotFramesText(FName, FPort.Device));
    StateChanged();
  }
}

void TReaderKeeper::ReaderNotEnded() {
  Log::Warning("Serial port " + FPort.Device + ": its read thread did not end within " +
               std::to_string(TSerialPort::ReaderStopPatienceMs) +
               " ms of the close; it is left to end by itself and holds the device until then");
}

void TReaderKeeper::LogOpened() {
  if (!FPort.Active()) return;
  FOpened = TComPortInfo{};
  // The bare name remains when the system's list does not describe the port; StateText then shows
  // the plain connected state.
  FOpened.Name = FPort.Device;
  for (const TComPortInfo& port : ListComPortInfos(FPort.Device))
    if (port.Name == FPort.Device) FOpened = port;
  Log::Info("Reader device " + ComPortText(FOpened) + " opened (" + FPort.LineSettingsText() + ")");
}

std::string TReaderKeeper::Device() const {
  return FPort.Device;
}

std::string TReaderKeeper::Label() const {
  return FName.empty() ? FPort.Device : FName;
}

// The order of the tests matters, and StateText goes through the same ones, so change both
// together. A port that is there but cannot be opened is Error even while it is retried; Waiting
// is for a missing device.
TReaderState TReaderKeeper::State() const {
  if (FKind == TReaderKind::Pcsc) return FPcsc ? FPcsc->State() : TReaderState::None;
  if (FPort.Active() && !FPort.ReaderStopped()) return TReaderState::Connected;
  if (FKeeper.Retrying() && FMissing) return TReaderState::Waiting;
  if (FError.empty() && Setting(ReaderKey::Device).empty()) return TReaderState::None;
  return TReaderState::Error;
}

std::string TReaderKeeper::StateText() const {
  if (FKind == TReaderKind::Pcsc) return FPcsc ? FPcsc->StateText() : PcscNotStartedState;
  if (FPort.Active() && !FPort.ReaderStopped()) {
    // The device read from, when the system describes it.
    const std::string port = ComPortText(FOpened);
    std::string text = port == FOpened.Name ? ReaderConnectedState : ReaderConnectedToText(port);
    // Counts of all kinds are added up: two bad checksums and one cut frame show as 3.
    std::size_t dropped = 0;
    for (std::size_t count : FDropped) dropped += count;
    if (dropped > 0) text += ReaderDroppedText(dropped);
    return text;
  }
  if (FKeeper.Retrying() && FMissing) return ReaderWaitingState;
  if (FError.empty() && Setting(ReaderKey::Device).empty()) return NoPortState;
  return FError;
}

void TReaderKeeper::Notice(const std::string& text) {
  if (OnNotice) OnNotice(text);
}

void TReaderKeeper::StateChanged() {
  if (OnStateChanged) OnStateChanged();
}

}  // namespace mervane
