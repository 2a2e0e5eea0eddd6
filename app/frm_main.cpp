#include "app/frm_main.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "app/ansi_text.h"
#include "app/app_version.h"
#include "app/autorun.h"
#include "app/card_code_relay.h"
#include "app/com_ports.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "app/log.h"
#include "app/settings_check.h"
#include "app/settings_flow.h"
#include "app/settings_store.h"
#include "app/settings_table.h"
#include "base/exception_text.h"
#include "serial/line_splitter.h"
#include "serial/serial_comm.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "threads/main_thread.h"
#include "threads/os_thread.h"
#include "websocket/my_websocket_server.h"
#include "websocket/origin_list.h"
#include "websocket/origin_questions.h"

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
      FQuestions(std::make_shared<TOriginQuestions>()) {
  // Set once: handshakes on the servers' threads raise it.
  FQuestions->OnNewQuestion = [this,
                               alive = std::weak_ptr<bool>(FAlive)](const std::string& origin) {
    MainThread()->Post([this, alive, origin] {
      std::shared_ptr<bool> window = alive.lock();
      if (window && *window) AskOrigin(origin);
    });
  };
  FQuestions->OnQuestionExpired = [this,
                                   alive = std::weak_ptr<bool>(FAlive)](const std::string& origin) {
    MainThread()->Post([this, alive, origin] {
      std::shared_ptr<bool> window = alive.lock();
      if (window && *window) OriginQuestionExpired(origin);
    });
  };
  FReader.OnNotice = [this](const std::string& text) {
    FViews.Tray.ShowNotification(ApplicationTitle, text);
  };
  FReader.OnError = [this](const std::string& error) { ReportError(error); };
  FReader.OnFollowed = [this](const std::string& device) {
    // A device the administrator set stays theirs: followed for this run only.
    if (FPolicy.Has(SettingName::Device)) return;
    FSettings.SetValue(SettingName::Device, device);
    SaveSettings(FSettings);
  };
  FReader.OnStateChanged = [this] { PublishReaderState(); };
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
  *FAlive = false;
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
  server.OnAdmissionRefused = [](TTcpSocket& socket, const TAdmissionRequest& request,
                                 TAdmissionReason reason, const TPeerOwner& owner) {
    std::string text = "Client " +
                       EndpointText(socket.PeerAddress(), std::to_string(socket.PeerPort())) +
                       " refused: " + AdmissionReasonText(reason) + "; Origin " + request.Origin +
                       ", Host " + request.Host;
    if (!owner.Account.empty()) text += ", owner " + owner.Account;
    Log::Warning(text);
  };
  server.OnAskOrigin = [questions = FQuestions](const std::string& origin, int timeoutMs,
                                                const std::function<bool()>& stopping) {
    return questions->Wait(origin, std::chrono::milliseconds(timeoutMs), stopping);
  };
  server.SetAdmissionRules(AdmissionRules());
  std::uint16_t version[4] = {};
  GetAppVersion(version[0], version[1], version[2], version[3]);
  server.StatusName = ApplicationTitle;
  server.StatusVersion = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                         std::to_string(version[2]) + "." + std::to_string(version[3]);
  server.SetReaderState(ReaderState());
  server.SetOriginsAskable(FViews.Questions && FViews.Questions->CanAsk());
}

void TFrmMain::ShowHint() {
  std::string hint = std::string(ApplicationTitle) + " v" + AppVersion();
  // Several agents on one computer: the user can tell which port is theirs.
  if (FServerKeeper.IsRange() && FServerKeeper.Port() > 0)
    hint += ", порт " + std::to_string(FServerKeeper.Port());
  FViews.Tray.SetHint(hint);
}

TAdmissionRules TFrmMain::AdmissionRules() const {
  TAdmissionRules rules;
  rules.Origins = ParseOriginSet(FSettings.Value(SettingName::WebSocketOrigins));
  rules.Denied = ParseOriginSet(FSettings.Value(SettingName::WebSocketDeniedOrigins));
  // Only an explicit "0" turns the check off: settings of earlier versions lack it.
  rules.SameUser = FSettings.Value(SettingName::WebSocketSameUser) != "0";
  // The administrator's lists are final: an origin not on theirs is never asked about.
  if (FPolicy.Has(SettingName::WebSocketOrigins))
    rules.AdminOrigins = ParseOriginSet(FPolicy.Value(SettingName::WebSocketOrigins));
  if (FPolicy.Has(SettingName::WebSocketDeniedOrigins))
    rules.AdminDenied = ParseOriginSet(FPolicy.Value(SettingName::WebSocketDeniedOrigins));
  if (FPolicy.Has(SettingName::WebSocketSameUser))
    rules.AdminSameUser = FPolicy.Value(SettingName::WebSocketSameUser) != "0";
  return rules;
}

void TFrmMain::ApplyAdmissionRules() {
  if (FServer) FServer->SetAdmissionRules(AdmissionRules());
}

void TFrmMain::AskOrigin(const std::string& origin) {
  // Decided meanwhile (in the settings window): the waiters decide again.
  TAdmissionRules rules = AdmissionRules();
  if (FClosed || OriginSetHas(rules.Denied, origin) || OriginSetHas(rules.Origins, origin)) {
    FQuestions->Answer(origin, TOriginAnswer::NoAnswer);
    return;
  }
  const bool askable = FViews.Questions && FViews.Questions->CanAsk();
  if (FServer) FServer->SetOriginsAskable(askable);
  if (!askable) {
    Log::Warning("Origin " + ShortOrigin(origin) +
                 " is not in websocket.origins and nobody can be asked about it; refused");
    FQuestions->Answer(origin, TOriginAnswer::NobodyToAsk);
    return;
  }
  FQuestionLine.push_back(origin);
  if (!FQuestionTimer)
    FQuestionTimer = FParts.Clock()(std::chrono::seconds(1), [this] { FQuestions->ExpireDue(); });
  ShowNextQuestion();
}

void TFrmMain::ShowNextQuestion() {
  if (FClosed || !FShownQuestion.empty()) return;
  if (FQuestionLine.empty()) {
    FQuestionTimer.reset();
    return;
  }
  FShownQuestion = FQuestionLine.front();
  FQuestionLine.pop_front();
  Log::Info("Asking the user whether pages of " + FShownQuestion + " may read the card codes");
  // A view may answer before Ask returns (a modal one does).
  FViews.Questions->Ask(FShownQuestion, [this, alive = std::weak_ptr<bool>(FAlive),
                                         origin = FShownQuestion](TOriginAnswer answer) {
    std::shared_ptr<bool> window = alive.lock();
    if (window && *window) OriginAnswered(origin, answer);
  });
}

void TFrmMain::OriginQuestionExpired(const std::string& origin) {
  Log::Info("Nobody answered the question about origin " + origin +
            " in time; it is refused without asking for 10 minutes");
  if (origin == FShownQuestion) {
    if (FViews.Questions) FViews.Questions->Withdraw(origin);
  } else {
    std::erase(FQuestionLine, origin);
    if (FQuestionLine.empty() && FShownQuestion.empty()) FQuestionTimer.reset();
  }
}

void TFrmMain::OriginAnswered(const std::string& origin, TOriginAnswer answer) {
  const bool allowed = answer == TOriginAnswer::Allowed;
  if (allowed || answer == TOriginAnswer::Refused) {
    const char* name =
        allowed ? SettingName::WebSocketOrigins : SettingName::WebSocketDeniedOrigins;
    std::string list = FSettings.Value(name);
    if (!OriginSetHas(ParseOriginSet(list), origin)) {
      FSettings.SetValue(name, (list.empty() ? "" : list + " ") + ShortOrigin(origin));
      RunReported([this] { SaveSettings(FSettings); });
    }
    ApplyAdmissionRules();
    Log::Info("Origin " + ShortOrigin(origin) + (allowed ? " allowed" : " refused") +
              " by the user");
  } else {
    Log::Info("The question about origin " + ShortOrigin(origin) + " was closed without an answer");
  }
  // After the rules: a waiter that wakes decides by the new lists.
  FQuestions->Answer(origin, answer);
  if (origin == FShownQuestion) {
    FShownQuestion.clear();
    // Not inside the view's own call: a modal view would nest its questions.
    MainThread()->Post([this, alive = std::weak_ptr<bool>(FAlive)] {
      std::shared_ptr<bool> window = alive.lock();
      if (window && *window) ShowNextQuestion();
    });
  }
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
  FQuestionTimer.reset();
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
  hooks.AdmissionChanged = [this] { ApplyAdmissionRules(); };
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
  const std::string text = CardCodeOrLine(line);
  const bool sent = !text.empty() && FServer;
  if (sent) FServer->BroadcastText(text, true, false, false, false);
  if (!line.empty())
    Log::Info("Reader line of " + std::to_string(line.size()) + " bytes: " +
              (sent ? std::to_string(text.size()) + " bytes sent to the clients"
                    : std::string("nothing sent")));
}

void TFrmMain::BroadcastAnsiText(const std::string& text) {
  if (text.empty()) return;
  Log::Info("Text of " + std::to_string(text.size()) + " bytes from a later start");
  if (FServer) FServer->BroadcastText(AnsiToUtf8(text), true, false, false, false);
}

}  // namespace mervane
