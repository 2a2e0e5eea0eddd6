#include "app/frm_main.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/ansi_text.h"
#include "app/app_texts.h"
#include "app/app_version.h"
#include "app/card_code_relay.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "app/log.h"
#include "app/reader_event.h"
#include "app/settings_flow.h"
#include "app/settings_table.h"
#include "app/structured_message.h"
#include "base/exception_text.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "websocket/my_websocket_server.h"

namespace mervane {

TFrmMain::TFrmMain(TFrmMainViews views, IFrmMainParts& parts, IInstanceChannel* channel,
                   std::string startParam)
    : FServerKeeper(parts, views.Tray),
      SerialPort1(parts.CreateSerialPort()),
      FServer(FServerKeeper.Server()),
      FViews(views),
      FParts(parts),
      FChannel(channel),
      FStartParam(std::move(startParam)),
      FReader(
          *SerialPort1, parts.Clock(), [this](const char* name) { return Setting(name); }, 1,
          [&parts] { return parts.CreatePcscApi(); }),
      FAsker(FEffective, views.Questions, parts.Clock()) {
  FAsker.OnRulesChanged = [this](const TAdmissionRules& rules) {
    if (FServer) FServer->SetAdmissionRules(rules);
  };
  FAsker.OnAskableChanged = [this](bool askable) {
    if (FServer) FServer->SetOriginsAskable(askable);
  };
  FAsker.OnError = [this](std::exception_ptr error) { ReportException(error); };
  FServerKeeper.OnConfigure = [this](TMyWebSocketServer& server) { ConfigureServer(server); };
  FServerKeeper.OnStartFailed = [this](const std::string& error) {
    if (!FClosed) ReportError(error);
  };
  FServerKeeper.OnStateChanged = [this] { ShowHint(); };
  // Its device and line settings are the keeper's to set, at FormCreate.
  WireReader(*SerialPort1, FReader);
  SerialPort1->OnRxData = [this](TSerialPort& sender) { SerialPort1RxData(sender); };
  SerialPort1->OnReaderStopped = [this](TSerialPort& sender, TReaderStop why,
                                        const std::string& error) {
    SerialPort1ReaderStopped(sender, why, error);
  };
  SerialPort1->OnLineDropped = [this](TSerialPort& sender) { SerialPort1LineDropped(sender); };
}

void TFrmMain::WireReader(TSerialPort& port, TReaderKeeper& reader) {
  reader.OnNotice = [this](const std::string& text) {
    FViews.Tray.ShowNotification(ApplicationTitle, text);
  };
  reader.OnError = [this](const std::string& error) { ReportError(error); };
  // Stored through the one door for settings, which keeps an administrator's
  // device theirs: followed for this run only.
  reader.OnFollowed = [this](const std::string& setting, const std::string& device) {
    FEffective.SaveUserValue(setting, device);
  };
  reader.OnStateChanged = [this] { PublishReaderState(); };
  reader.OnCard = [this, &reader](const TPcscCard& card) { ReaderCard(reader, card); };
  port.OnRxData = [this, &reader](TSerialPort& sender) { ReaderRxData(reader, sender); };
  port.OnReaderStopped = [&reader](TSerialPort&, TReaderStop why, const std::string& error) {
    reader.ReaderStopped(why, error);
  };
  port.OnLineDropped = [&reader](TSerialPort&) { reader.LineDropped(); };
  port.OnReaderNotEnded = [&reader](TSerialPort&) { reader.ReaderNotEnded(); };
  port.OnFrameDropped = [this, &reader](TSerialPort&, TFrameDrop why, const std::string& bytes) {
    reader.FrameDropped(why, bytes);
    ReaderLineReceived(static_cast<std::size_t>(reader.Number() - 1), bytes);
  };
}

void TFrmMain::ApplyMoreReaders() {
  const TSettingGetter setting = [this](const char* name) { return Setting(name); };
  for (int number = 2; number <= MaxReaders; ++number) {
    TMoreReader& slot = FMoreReaders[static_cast<std::size_t>(number - 2)];
    if (!ReaderIsSet(number, setting)) {
      if (slot.Keeper) {
        slot.Keeper->Close();
        slot = {};
        PublishReaderState();
      }
      continue;
    }
    if (slot.Keeper) {
      if (slot.Keeper->SettingsChanged() && !RunReported([&] { slot.Keeper->Reopen(); })) return;
      continue;
    }
    slot.Port = FParts.CreateSerialPort();
    slot.Keeper = std::make_unique<TReaderKeeper>(*slot.Port, FParts.Clock(), setting, number,
                                                  [this] { return FParts.CreatePcscApi(); });
    WireReader(*slot.Port, *slot.Keeper);
    if (!RunReported([&] { slot.Keeper->Start(); })) return;
  }
}

TFrmMain::~TFrmMain() {
  // Never leave a running server or reader calling into a window that is gone.
  try {
    FormClose();
  } catch (...) {
  }
}

void TFrmMain::FormCreate() {
  FCaption = ApplicationTitle;
  ShowHint();

  // Each step runs even when an earlier one failed: its error is shown, and
  // what loaded, started or opened keeps working. The errors of the steps
  // before the hand-over is installed wait until it is: a dialog holds this
  // thread, and a later start must find this copy meanwhile.
  std::vector<std::exception_ptr> errors;
  RunKept([this] { FEffective.Load(); }, errors);
  Log::Info("Mervane " + AppVersion() + " started; settings: " + FEffective.Text());
  // Named once; the defaults used in their place are what the log shows.
  std::string problems;
  for (const std::string& problem : FEffective.Problems())
    problems += (problems.empty() ? "" : "\n") + problem;
  if (!problems.empty()) errors.push_back(std::make_exception_ptr(std::runtime_error(problems)));
  const std::string policy = FEffective.PolicyText();
  if (!policy.empty()) Log::Info("Set by the administrator, in place of the user's: " + policy);
  RunKept(
      [this] {
        FServerKeeper.Start(Setting(SettingName::WebSocketIP), Setting(SettingName::WebSocketPort),
                            true);
      },
      errors);
  if (FChannel) {
    FChannel->InstallReceiver(
        [this](const std::string& text) { RunReported([&] { BroadcastAnsiText(text); }); });
    FChannel->Publish();
  }
  for (const std::exception_ptr& error : errors) {
    ReportException(error);
    if (FClosed) return;
  }
  if (!RunReported([this] { FReader.Start(); })) return;
  ApplyMoreReaders();
  if (FClosed) return;
  RunReported([this] { BroadcastAnsiText(FStartParam); });
}

void TFrmMain::RunKept(const std::function<void()>& step, std::vector<std::exception_ptr>& errors) {
  try {
    step();
  } catch (...) {
    errors.push_back(std::current_exception());
  }
}

void TFrmMain::ConfigureServer(TMyWebSocketServer& server) {
  FAsker.Configure(server);
  server.StatusName = ApplicationTitle;
  server.StatusVersion = AppVersionNumbers();
  TellReaders(server);
}

void TFrmMain::ShowHint() {
  std::string hint = std::string(ApplicationTitle) + " v" + AppVersion();
  // Several agents on one computer: the user can tell which port is theirs.
  if (FServerKeeper.IsRange() && FServerKeeper.Port() > 0)
    hint += HintPortText(FServerKeeper.Port());
  // With several readers, how many of them read.
  const std::vector<const TReaderKeeper*> readers = Readers();
  FHintReaders = readers.size();
  if (readers.size() > 1) {
    std::size_t connected = 0;
    for (const TReaderKeeper* reader : readers)
      if (reader->State() == TReaderState::Connected) ++connected;
    hint += HintReadersText(connected, readers.size());
  }
  FViews.Tray.SetHint(hint);
}

TAdmissionRules TFrmMain::AdmissionRules() const {
  return FEffective.AdmissionRules();
}

void TFrmMain::OriginAnswered(const std::string& origin, TOriginAnswer answer) {
  FAsker.OriginAnswered(origin, answer);
}

void TFrmMain::ReaderDeviceArrived() {
  FReader.DeviceArrived();
  for (TMoreReader& slot : FMoreReaders)
    if (slot.Keeper) slot.Keeper->DeviceArrived();
}

std::vector<const TReaderKeeper*> TFrmMain::Readers() const {
  std::vector<const TReaderKeeper*> readers{&FReader};
  for (const TMoreReader& slot : FMoreReaders)
    if (slot.Keeper) readers.push_back(slot.Keeper.get());
  return readers;
}

std::vector<TReaderStatus> TFrmMain::ReaderStatuses() const {
  std::vector<TReaderStatus> statuses;
  for (const TReaderKeeper* reader : Readers())
    statuses.push_back({.Number = reader->Number(),
                        .Name = reader->Label(),
                        .Device = reader->Device(),
                        .State = reader->State()});
  return statuses;
}

std::vector<std::string> TFrmMain::PcscReaders() const {
  std::vector<std::string> names;
  bool watched = false;
  for (const TReaderKeeper* reader : Readers()) {
    if (!reader->Pcsc()) continue;
    watched = true;
    for (const std::string& name : reader->Pcsc()->Readers())
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (!watched) names = ListPcscReaders(*FParts.CreatePcscApi());
  return names;
}

std::string TFrmMain::ReaderStateText() const {
  const std::vector<const TReaderKeeper*> readers = Readers();
  if (readers.size() == 1) return FReader.StateText();
  std::string text;
  for (const TReaderKeeper* reader : readers) {
    const std::string device = reader->Device();
    std::string label = reader->Name().empty() ? device
                        : device.empty()       ? reader->Name()
                                               : reader->Name() + " (" + device + ")";
    // Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on
    // one long sum of strings.
    if (!text.empty()) text += '\n';
    text += std::to_string(reader->Number());
    text += ". ";
    if (!label.empty()) {
      text += label;
      text += ": ";
    }
    text += reader->StateText();
  }
  return text;
}

void TFrmMain::TellReaders(TMyWebSocketServer& server) {
  server.SetReaderState(ReaderState());
  // With one reader the answer stays as it always was: "reader" says it all.
  server.SetReaders(Readers().size() > 1 ? ReaderStatuses() : std::vector<TReaderStatus>{});
}

void TFrmMain::PublishReaderState() {
  if (FServer) TellReaders(*FServer);
  // The hint names readers only when there are several.
  if (Readers().size() > 1 || FHintReaders > 1) ShowHint();
}

void TFrmMain::SerialPort1ReaderStopped(TSerialPort&, TReaderStop why, const std::string& error) {
  FReader.ReaderStopped(why, error);
}

void TFrmMain::SerialPort1LineDropped(TSerialPort&) {
  FReader.LineDropped();
}

void TFrmMain::FormClose() {
  if (FClosed) return;
  FClosed = true;
  Log::Info("Stopping");
  FAsker.Close();
  FReader.Stop();
  for (TMoreReader& slot : FMoreReaders)
    if (slot.Keeper) slot.Keeper->Stop();
  FServerKeeper.Stop();
  FReader.Close();
  for (TMoreReader& slot : FMoreReaders)
    if (slot.Keeper) slot.Keeper->Close();
  Log::Info("Mervane " + AppVersion() + " stopped");
}

void TFrmMain::ActExitExecute() {
  FormClose();
  FViews.Application.Terminate();
}

void TFrmMain::ActAboutExecute() {
  if (FViews.About.Visible())
    FViews.About.BringToFront();
  else
    FViews.About.ShowModal();
}

void TFrmMain::ActSettingsExecute() {
  TSettingsFlowHooks hooks;
  hooks.ReaderStateText = [this] { return ReaderStateText(); };
  hooks.ServerStateText = [this] { return ServerStateText(); };
  hooks.PcscReaders = [this] { return PcscReaders(); };
  hooks.Closed = [this] { return FClosed; };
  hooks.ReportException = [this](std::exception_ptr error) { ReportException(error); };
  hooks.AdmissionChanged = [this] { FAsker.ApplyAdmissionRules(); };
  hooks.ServerAddressChosen = [this](const std::string& ip, const std::string& port) {
    SettingsServerAddressChosen(ip, port);
  };
  hooks.ReaderChosen = [this](const TSettingsValues& chosen) { SettingsReaderChosen(chosen); };
  TSettingsFlow(FViews.Settings, FEffective, *SerialPort1, std::move(hooks)).Run();
}

void TFrmMain::SettingsServerAddressChosen(const std::string& ip, const std::string& port) {
  // A server that listens keeps its address until the next start; one that
  // cannot listen is not tried on the old address any more, but on the new.
  FServerKeeper.Apply(ip, port);
}

void TFrmMain::SettingsReaderChosen(const TSettingsValues&) {
  // The choices are stored by now: the keepers take them as they apply.
  // Reader 1 is opened anew, as it always was; the others only when theirs
  // changed, so that one reader's edit does not interrupt the rest.
  std::exception_ptr failed;
  try {
    FReader.Reopen();
  } catch (...) {
    failed = std::current_exception();
  }
  ApplyMoreReaders();
  if (failed) std::rethrow_exception(failed);
}

void TFrmMain::RunCommand(void (TFrmMain::*command)()) {
  RunReported([&] { (this->*command)(); });
}

bool TFrmMain::RunReported(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    ReportException(std::current_exception());
  }
  return !FClosed;
}

void TFrmMain::ReportError(const std::string& message) {
  Log::Error(message);
  if (FViews.Errors.ShowError(message)) {
    // The user chose to end the program: close down in order, as Exit does.
    FormClose();
    FViews.Application.Terminate();
  }
}

void TFrmMain::ReportException(std::exception_ptr error) {
  ReportError(ExceptionText(error));
}

void TFrmMain::SerialPort1RxData(TSerialPort& sender) {
  ReaderRxData(FReader, sender);
}

void TFrmMain::ReaderRxData(TReaderKeeper& reader, TSerialPort& sender) {
  // The port has queued the piece and raised this event; it is taken back
  // from its queue here.
  const std::string line = sender.ReadData();
  if (line.empty()) return;
  const TReaderEvent event = ReadEvent(reader.Kind(), reader.Mifare(), line);
  ReaderLineReceived(static_cast<std::size_t>(reader.Number() - 1), line);
  const bool sent = !event.Text.empty() && FServer;
  if (sent) {
    const TReaderLabel label{
        .Number = reader.Number(), .Name = reader.Label(), .Device = reader.Device()};
    FServer->BroadcastByProtocol(StructuredProtocol, ReaderEventMessage(label, event), event.Text);
  }
  const std::string from =
      reader.Number() == 1 ? "Reader" : "Reader " + std::to_string(reader.Number());
  Log::Info(from + " line of " + std::to_string(line.size()) + " bytes: " +
            (sent ? std::to_string(event.Text.size()) + " bytes sent to the clients"
                  : std::string("nothing sent")));
}

void TFrmMain::ReaderCard(TReaderKeeper& reader, const TPcscCard& card) {
  const TReaderEvent event = UidEvent(card.Uid, card.Atr);
  // The keeper hands on only UIDs that give a code; the log has had the length.
  if (event.Text.empty() || !FServer) return;
  const TReaderLabel label{.Number = reader.Number(),
                           .Name = reader.Label().empty() ? card.Reader : reader.Label(),
                           .Device = card.Reader};
  FServer->BroadcastByProtocol(StructuredProtocol, ReaderEventMessage(label, event), event.Text);
}

void TFrmMain::ReaderLineReceived(std::size_t reader, const std::string& raw) {
  // Seen only by whoever has the settings window open; never logged.
  if (!raw.empty() && FViews.Settings.Visible()) FViews.Settings.ShowReaderLine(reader, raw);
}

void TFrmMain::BroadcastAnsiText(const std::string& text) {
  if (text.empty()) return;
  Log::Info("Text of " + std::to_string(text.size()) + " bytes from a later start");
  const std::string utf8 = AnsiToUtf8(text);
  if (FServer) FServer->BroadcastByProtocol(StructuredProtocol, HandedTextMessage(utf8), utf8);
}

}  // namespace mervane
