#include "app/frm_main.h"

#include <stdexcept>
#include <utility>

#include "app/ansi_text.h"
#include "app/app_version.h"
#include "app/card_code_relay.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "app/log.h"
#include "app/settings_flow.h"
#include "app/settings_store.h"
#include "app/settings_table.h"
#include "base/exception_text.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "websocket/my_websocket_server.h"

namespace mervane {

namespace {

std::string SettingsText(const TSettingsList& settings) {
  std::string text;
  for (std::size_t i = 0; i < settings.Count(); ++i) text += (i ? ", " : "") + settings.Text(i);
  return text;
}

}  // namespace

TFrmMain::TFrmMain(TFrmMainViews views, IFrmMainParts& parts, IInstanceChannel* channel,
                   std::string startParam)
    : FServerKeeper(parts, views.Tray),
      SerialPort1(parts.CreateSerialPort()),
      FServer(FServerKeeper.Server()),
      FViews(views),
      FParts(parts),
      FChannel(channel),
      FStartParam(std::move(startParam)),
      FReader(*SerialPort1, parts.Clock(), [this](const char* name) { return Setting(name); }),
      FAsker(FSettings, FPolicy, views.Questions, parts.Clock()) {
  FReader.OnNotice = [this](const std::string& text) {
    FViews.Tray.ShowNotification(ApplicationTitle, text);
  };
  FReader.OnError = [this](const std::string& error) { ReportError(error); };
  FReader.OnFollowed = [this](const std::string& device) {
    // A device the administrator set stays theirs: followed for this run only.
    FEffective.SaveUserValue(SettingName::Device, device);
  };
  FReader.OnStateChanged = [this] { PublishReaderState(); };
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
  // What the port holds until FormCreate applies the stored settings.
  SerialPort1->SetBaudRate(br115200);
  SerialPort1->SetDataBits(db8bits);
  SerialPort1->SetParity(pNone);
  SerialPort1->SetFlowControl(fcNone);
  SerialPort1->SetStopBits(sbOne);
  SerialPort1->Device = "COM1";
  SerialPort1->RcvLineCRLF = false;
  SerialPort1->OnRxData = [this](TSerialPort& sender) { SerialPort1RxData(sender); };
  SerialPort1->OnReaderStopped = [this](TSerialPort& sender, TReaderStop why,
                                        const std::string& error) {
    SerialPort1ReaderStopped(sender, why, error);
  };
  SerialPort1->OnLineDropped = [this](TSerialPort& sender) { SerialPort1LineDropped(sender); };
  SerialPort1->OnReaderNotEnded = [this](TSerialPort&) { FReader.ReaderNotEnded(); };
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
  RunKept([this] { LoadSettings(FSettings); }, errors);
  LoadPolicySettings(FPolicy);
  Log::Info("Mervane " + AppVersion() + " started; settings: " + FEffective.Text());
  // Named once; the defaults used in their place are what the log shows.
  std::string problems;
  for (const std::string& problem : FEffective.Problems())
    problems += (problems.empty() ? "" : "\n") + problem;
  if (!problems.empty()) errors.push_back(std::make_exception_ptr(std::runtime_error(problems)));
  if (FPolicy.Count() > 0)
    Log::Info("Set by the administrator, in place of the user's: " + SettingsText(FPolicy));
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
  std::uint16_t version[4] = {};
  GetAppVersion(version[0], version[1], version[2], version[3]);
  server.StatusName = ApplicationTitle;
  server.StatusVersion = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                         std::to_string(version[2]) + "." + std::to_string(version[3]);
  server.SetReaderState(ReaderState());
}

void TFrmMain::ShowHint() {
  std::string hint = std::string(ApplicationTitle) + " v" + AppVersion();
  // Several agents on one computer: the user can tell which port is theirs.
  if (FServerKeeper.IsRange() && FServerKeeper.Port() > 0)
    hint += ", порт " + std::to_string(FServerKeeper.Port());
  FViews.Tray.SetHint(hint);
}

TAdmissionRules TFrmMain::AdmissionRules() const {
  return FAsker.AdmissionRules();
}

void TFrmMain::OriginAnswered(const std::string& origin, TOriginAnswer answer) {
  FAsker.OriginAnswered(origin, answer);
}

void TFrmMain::ReaderDeviceArrived() {
  FReader.DeviceArrived();
}

void TFrmMain::PublishReaderState() {
  if (FServer) FServer->SetReaderState(ReaderState());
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
  FServerKeeper.Stop();
  FReader.Close();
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
  // The choices are stored by now: the keeper takes them as they apply.
  FReader.Reopen();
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
  // The port has queued the line and raised this event; the line is taken
  // back from its queue here.
  const std::string line = sender.ReadData();
  ReaderLineReceived(0, line);
  const std::string text = CardCodeOrLine(line);
  const bool sent = !text.empty() && FServer;
  if (sent) FServer->BroadcastText(text, true, false, false, false);
  if (!line.empty())
    Log::Info("Reader line of " + std::to_string(line.size()) + " bytes: " +
              (sent ? std::to_string(text.size()) + " bytes sent to the clients"
                    : std::string("nothing sent")));
}

void TFrmMain::ReaderLineReceived(std::size_t reader, const std::string& raw) {
  // Seen only by whoever has the settings window open; never logged.
  if (!raw.empty() && FViews.Settings.Visible()) FViews.Settings.ShowReaderLine(reader, raw);
}

void TFrmMain::BroadcastAnsiText(const std::string& text) {
  if (text.empty()) return;
  Log::Info("Text of " + std::to_string(text.size()) + " bytes from a later start");
  if (FServer) FServer->BroadcastText(AnsiToUtf8(text), true, false, false, false);
}

}  // namespace mervane
