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

constexpr std::uint32_t ServerStopPatienceMs = 60000;

// For the log: an IPv6 address in brackets, as in a ws:// address.
std::string AddressText(const std::string& ip, const std::string& port) {
  return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + port;
}

std::string ClientText(const TCustomConnection& connection) {
  return "Client " + AddressText(connection.Socket->PeerAddress(),
                                 std::to_string(connection.Socket->PeerPort()));
}

std::string SettingsText(const TSettingsList& settings) {
  std::string text;
  for (std::size_t i = 0; i < settings.Count(); ++i) text += (i ? ", " : "") + settings.Text(i);
  return text;
}

}  // namespace

TFrmMain::TFrmMain(TFrmMainViews views, IFrmMainParts& parts, IInstanceChannel* channel,
                   std::string startParam)
    : SerialPort1(parts.CreateSerialPort()),
      FViews(views),
      FParts(parts),
      FChannel(channel),
      FStartParam(std::move(startParam)),
      FReaderKeeper(parts.Clock()),
      FServerKeeper(parts.Clock()),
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
  FReaderKeeper.OnRetry = [this] { RetryReader(); };
  FReaderKeeper.OnFailed = [this](const std::string& error) { TellReaderFailed(error); };
  FReaderKeeper.OnBack = [this] { TellReaderBack(); };
  FServerKeeper.OnRetry = [this] { RetryServer(); };
  FServerKeeper.OnFailed = [this](const std::string& error) { TellServerFailed(error); };
  FServerKeeper.OnBack = [this] {
    Log::Info("WebSocket server back on " + ServerAddressText());
    FViews.Tray.ShowNotification(ApplicationTitle,
                                 "Веб-сокет снова слушает " + ServerAddressText() + ".");
  };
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
  FViews.Tray.SetHint(std::string(ApplicationTitle) + " v" + AppVersion());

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
  FServerStartedNow = true;
  RunKept([this] { CreateServer(); }, errors);
  if (FChannel) {
    FChannel->InstallReceiver(
        [this](const std::string& text) { RunReported([&] { BroadcastAnsiText(text); }); });
    FChannel->Publish();
  }
  for (const std::exception_ptr& error : errors) {
    ReportException(error);
    if (FClosed) return;
  }
  if (!RunReported([this] { ConfigureSerialPort(); })) return;
  RunReported([this] { BroadcastAnsiText(FStartParam); });
}

void TFrmMain::RunKept(const std::function<void()>& step, std::vector<std::exception_ptr>& errors) {
  try {
    step();
  } catch (...) {
    errors.push_back(std::current_exception());
  }
}

void TFrmMain::CreateServer() {
  std::shared_ptr<TMyWebSocketServer> server =
      FParts.CreateServer(Setting(SettingName::WebSocketIP), Setting(SettingName::WebSocketPort));
  server->OnAfterAddConnection = [this](TCustomServer& sender, TCustomConnection& connection) {
    ServerAfterAddConnection(sender, connection);
  };
  server->OnSocketError = [this](TCustomServer& sender, TTcpSocket& socket) {
    ServerSocketError(sender, socket);
  };
  server->OnListenResult = [this](TCustomServer& sender, int error, const std::string& text) {
    ServerListenResult(sender, error, text);
  };
  server->OnAfterRemoveConnection = [](TCustomServer&, TCustomConnection& connection) {
    Log::Info(ClientText(connection) + " gone");
  };
  server->OnAdmissionRefused = [](TTcpSocket& socket, const TAdmissionRequest& request,
                                  TAdmissionReason reason, const TPeerOwner& owner) {
    std::string text = "Client " +
                       AddressText(socket.PeerAddress(), std::to_string(socket.PeerPort())) +
                       " refused: " + AdmissionReasonText(reason) + "; Origin " + request.Origin +
                       ", Host " + request.Host;
    if (!owner.Account.empty()) text += ", owner " + owner.Account;
    Log::Warning(text);
  };
  server->OnAskOrigin = [questions = FQuestions](const std::string& origin, int timeoutMs,
                                                 const std::function<bool()>& stopping) {
    return questions->Wait(origin, std::chrono::milliseconds(timeoutMs), stopping);
  };
  server->SetAdmissionRules(AdmissionRules());
  std::uint16_t version[4] = {};
  GetAppVersion(version[0], version[1], version[2], version[3]);
  server->StatusName = ApplicationTitle;
  server->StatusVersion = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                          std::to_string(version[2]) + "." + std::to_string(version[3]);
  server->SetReaderState(ReaderState());
  server->SetOriginsAskable(FViews.Questions && FViews.Questions->CanAsk());
  server->Start();
  if (!FServerKeeper.Failing())
    Log::Info("WebSocket server starting on " + AddressText(server->BindAddress, server->BindPort));
  FServerSettingUp = true;
  FServer = std::move(server);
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

void TFrmMain::DropServer() {
  FServerSettingUp = false;
  std::shared_ptr<TMyWebSocketServer> server = std::move(FServer);
  if (!server) return;
  server->StopThread();
  std::erase_if(FDroppedServers, [](const auto& done) { return done->Finished(); });
  FDroppedServers.push_back(server->Handle());
}

std::string TFrmMain::ServerAddressText() const {
  if (FServer) {
    const int port = FServer->ListeningPort();
    return AddressText(FServer->BindAddress, port ? std::to_string(port) : FServer->BindPort);
  }
  return AddressText(Setting(SettingName::WebSocketIP), Setting(SettingName::WebSocketPort));
}

void TFrmMain::ServerListenResult(TCustomServer& sender, int error, const std::string& errorText) {
  if (&sender != FServer.get() || FClosed) return;  // one let go of meanwhile
  FServerSettingUp = false;
  if (error == 0) {
    FServerKeeper.Works();
    return;
  }
  FServerKeeper.Failed("Веб-сокет не может слушать " + ServerAddressText() + ": " + errorText);
}

void TFrmMain::RetryServer() {
  // A set-up still under way (a slow name lookup) is given its time.
  if (FClosed || FServerSettingUp) return;
  DropServer();
  try {
    CreateServer();
  } catch (...) {
    FServerKeeper.Failed(ExceptionText(std::current_exception()));
  }
}

void TFrmMain::TellServerFailed(const std::string& error) {
  if (FServerStartedNow) {
    // At start, as every start-up failure: through the error view. Not from
    // inside the server's event, whose thread waits for it to return.
    MainThread()->Post([this, alive = std::weak_ptr<bool>(FAlive), error] {
      std::shared_ptr<bool> window = alive.lock();
      if (window && *window && !FClosed) ReportError(error);
    });
    return;
  }
  Log::Error(error);
  FViews.Tray.ShowNotification(ApplicationTitle, error + ". Повтор каждые 2 с.");
}

std::string TFrmMain::ServerStateText() const {
  if (FServerKeeper.Failing())
    return FServerKeeper.Error() + (FServerKeeper.Retrying() ? "; повтор каждые 2 с" : "");
  if (!FServer) return "не запущен";
  // Anyone who can reach this computer can connect: said in so many words.
  const std::string where =
      ServerAddressText() + (IsAllInterfaces(FServer->BindAddress) ? " (все интерфейсы)" : "");
  if (FServer->ListeningPort() == 0) return "запускается на " + where;
  return "слушает " + where;
}

void TFrmMain::ConfigureSerialPort() {
  SerialPort1->SetBaudRate(StrToBaudRate(Setting(SettingName::BaudRate)));
  SerialPort1->SetDataBits(StrToDataBits(Setting(SettingName::DataBits)));
  SerialPort1->SetStopBits(StrToStopBits(Setting(SettingName::StopBits)));
  SerialPort1->SetParity(StrToParity(Setting(SettingName::Parity)));
  SerialPort1->SetFlowControl(StrToFlowControl(Setting(SettingName::FlowControl)));
  SerialPort1->RcvLineCRLF = true;
  std::string device = Setting(SettingName::Device);
  if (device.empty()) {
    Log::Info("No reader device is set");
    PublishReaderState();
    return;
  }
  SerialPort1->Device = device;
  OpenReader();
}

void TFrmMain::LogReaderOpened() {
  if (!SerialPort1->Active()) return;
  FReaderPort = TComPortInfo{};
  FReaderPort.Name = SerialPort1->Device;
  for (const TComPortInfo& port : ListComPortInfos(SerialPort1->Device))
    if (port.Name == SerialPort1->Device) FReaderPort = port;
  Log::Info("Reader device " + ComPortText(FReaderPort) + " opened (" +
            BaudRateToStr(SerialPort1->BaudRate()) + " baud, " +
            DataBitsToStr(SerialPort1->DataBits()) + " data bits, parity " +
            ParityToStr(SerialPort1->Parity()) + ", stop bits " +
            StopBitsToStr(SerialPort1->StopBits()) + ", flow control " +
            FlowControlToStr(SerialPort1->FlowControl()) + ")");
}

void TFrmMain::OpenReader() {
  try {
    SerialPort1->SetActive(true);
    FReaderError.clear();
    LogReaderOpened();
    FReaderKeeper.Works();
  } catch (...) {
    TKeeper::TFailure failure = RememberOpenFailure(std::current_exception());
    if (FReaderMissing && FollowReader()) return;
    // The caller tells the user; the keeper only tries again.
    FReaderKeeper.Failed(FReaderError, failure, true);
    PublishReaderState();
    // Told with the system's reason and, where there is one, what to do.
    throw std::runtime_error(FReaderError);
  }
  PublishReaderState();
}

TKeeper::TFailure TFrmMain::RememberOpenFailure(std::exception_ptr error) {
  TSerialDevice& driver = SerialPort1->Driver();
  FReaderMissing = IsMissingDeviceCode(driver.LastError());
  FReaderError = ExceptionText(error);
  if (driver.LastError() != 0) {
    std::string reason = driver.LastErrorText();
    const std::string advice = OpenFailureAdvice(driver.DevicePath(), driver.LastError());
    if (!advice.empty() && !reason.empty() && reason.back() != '.') reason += '.';
    FReaderError += ": " + reason + (advice.empty() ? "" : " " + advice);
  }
  // No device named, or line settings the device refuses: only the settings
  // can mend that, so trying again would only open and close the port.
  try {
    std::rethrow_exception(error);
  } catch (const TLineSettingsRefused&) {
    return TKeeper::TFailure::Lasts;
  } catch (...) {
  }
  return SerialPort1->Device.empty() ? TKeeper::TFailure::Lasts : TKeeper::TFailure::Heals;
}

void TFrmMain::RetryReader() {
  if (FClosed) return;
  if (SerialPort1->Active()) {
    FReaderKeeper.Works();
    return;
  }
  try {
    SerialPort1->SetActive(true);
  } catch (...) {
    TKeeper::TFailure failure = RememberOpenFailure(std::current_exception());
    if (FReaderMissing && FollowReader()) return;
    FReaderKeeper.Failed(FReaderError, failure);  // quiet unless it is news
    PublishReaderState();
    return;
  }
  FReaderError.clear();
  PublishReaderState();
  Log::Info("Reader device " + SerialPort1->Device + " back");
  LogReaderOpened();
  FReaderKeeper.Works();
}

void TFrmMain::TellReaderFailed(const std::string& error) {
  if (FReaderMissing) {
    FViews.Tray.ShowNotification(ApplicationTitle, "Считыватель на " + SerialPort1->Device +
                                                       " отключён. Подключение восстановится, "
                                                       "когда он появится.");
    return;
  }
  Log::Error(error);
  FViews.Tray.ShowNotification(ApplicationTitle, error);
}

void TFrmMain::TellReaderBack() {
  FViews.Tray.ShowNotification(ApplicationTitle,
                               "Считыватель на " + SerialPort1->Device + " подключён.");
}

bool TFrmMain::FollowReader() {
  const std::string identity = Setting(SettingName::ReaderId);
  const std::string configured = SerialPort1->Device;
  if (identity.empty() || configured.empty()) return false;
  const std::vector<TComPortInfo> ports = ListComPortInfos(configured);
  for (const TComPortInfo& port : ports) {
    if (port.Name == configured || ComPortIdentity(port) != identity) continue;
    SerialPort1->Device = port.Name;
    try {
      SerialPort1->SetActive(true);
    } catch (...) {
      Log::Warning("Reader " + identity + " found on " + port.Name +
                   " but not opened: " + ExceptionText(std::current_exception()));
      SerialPort1->Device = configured;
      return false;
    }
    // Found: not waited for under the old name; told below as found.
    FReaderKeeper.Restart();
    FReaderError.clear();
    // A device the administrator set stays theirs: followed for this run only.
    try {
      if (!FPolicy.Has(SettingName::Device)) {
        FSettings.SetValue(SettingName::Device, port.Name);
        SaveSettings(FSettings);
      }
    } catch (...) {
      Log::Warning(
          "Reader " + identity + " moved to " + port.Name +
          "; the new name applies for this run only: " + ExceptionText(std::current_exception()));
    }
    Log::Info("Reader " + identity + " gone from " + configured + ", found on " + port.Name);
    LogReaderOpened();
    PublishReaderState();
    FViews.Tray.ShowNotification(ApplicationTitle, "Считыватель найден на " + port.Name + ".");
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
    FViews.Tray.ShowNotification(ApplicationTitle,
                                 "На " + port.Name + " подключён такой же считыватель (" + device +
                                     "), но не тот, что выбран в настройках; он не открыт. Если "
                                     "читать нужно его, выберите " +
                                     port.Name + " в настройках.");
  }
  return false;
}

void TFrmMain::ReaderDeviceArrived() {
  FReaderKeeper.TryNow();
}

TReaderState TFrmMain::ReaderState() const {
  if (SerialPort1->Active() && !SerialPort1->ReaderStopped()) return TReaderState::Connected;
  if (FReaderKeeper.Retrying() && FReaderMissing) return TReaderState::Waiting;
  if (FReaderError.empty() && Setting(SettingName::Device).empty()) return TReaderState::None;
  return TReaderState::Error;
}

void TFrmMain::PublishReaderState() {
  if (FServer) FServer->SetReaderState(ReaderState());
}

std::string TFrmMain::ReaderStateText() const {
  if (SerialPort1->Active() && !SerialPort1->ReaderStopped()) {
    // The device read from, when the system describes it.
    const std::string port = ComPortText(FReaderPort);
    return port == FReaderPort.Name ? "подключён" : "подключён: " + port;
  }
  if (FReaderKeeper.Retrying() && FReaderMissing) return "нет устройства, жду подключения";
  if (FReaderError.empty() && Setting(SettingName::Device).empty()) return "порт не выбран";
  return FReaderError;
}

void TFrmMain::ServerAfterAddConnection(TCustomServer&, TCustomConnection& connection) {
  auto* webSocket = dynamic_cast<TWebSocketCustomConnection*>(&connection);
  if (!webSocket) return;
  Log::Info(ClientText(connection) + " connected, Origin " +
            (webSocket->Origin.empty() ? std::string("-") : webSocket->Origin));
}

void TFrmMain::ServerSocketError(TCustomServer& sender, TTcpSocket& socket) {
  // A failed set-up is told once through the keeper, not at every retry.
  if (sender.ListeningPort() == 0) return;
  Log::Error("WebSocket server on " + AddressText(sender.BindAddress, sender.BindPort) + ": " +
             socket.LastErrorText());
}

void TFrmMain::SerialPort1ReaderStopped(TSerialPort& sender, TReaderStop why,
                                        const std::string& error) {
  if (why == TReaderStop::HandlerFailed) {
    FReaderError = "Serial port " + sender.Device + " stopped reading: " + error;
    PublishReaderState();
    ReportError(FReaderError);
    return;
  }
  // The device went away (unplugged, knocked loose): close it and wait for it
  // to come back, telling the user once.
  sender.SetActive(false);
  FReaderMissing = true;
  FReaderError = "Serial port " + sender.Device + " lost its device: " + error;
  Log::Warning("Reader device " + sender.Device + " lost: " + error);
  FReaderKeeper.Failed(FReaderError);
  PublishReaderState();
}

void TFrmMain::SerialPort1LineDropped(TSerialPort& sender) {
  Log::Warning("Serial port " + sender.Device + " received more than " +
               std::to_string(TLineSplitter::MaxLineBytes) +
               " bytes without a line end; the line is dropped up to its line end, reading goes on "
               "with the next line");
}

void TFrmMain::FormClose() {
  if (FClosed) return;
  FClosed = true;
  Log::Info("Stopping");
  FQuestionTimer.reset();
  FReaderKeeper.Stop();
  FServerKeeper.Stop();
  // Each server frees itself when its thread ends; only its handle is waited on.
  DropServer();
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(ServerStopPatienceMs);
  for (const std::shared_ptr<TThreadDone>& done : std::exchange(FDroppedServers, {})) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    done->WaitServingMainThread(std::max(left, milliseconds(0)));
  }
  if (SerialPort1->Active()) {
    SerialPort1->SetActive(false);
    Log::Info("Reader device " + SerialPort1->Device + " closed");
  }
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
  const bool serverMoved = !FServer || FServer->BindAddress != ip || FServer->BindPort != port;
  if (!serverMoved || (!FServerKeeper.Failing() && FServer)) return;
  Log::Info("WebSocket server moves to " + AddressText(ip, port));
  FServerKeeper.Restart();
  DropServer();
  FServerStartedNow = false;
  try {
    CreateServer();
  } catch (...) {
    FServerKeeper.Failed(ExceptionText(std::current_exception()));
  }
}

void TFrmMain::SettingsReaderChosen(const TSettingsValues& chosen) {
  FToldLookAlikes.clear();
  if (SerialPort1->Active()) Log::Info("Reader device " + SerialPort1->Device + " closed");
  // The old device is not waited for any longer.
  FReaderKeeper.Restart();
  SerialPort1->SetActive(false);
  SerialPort1->Device = chosen.Device;
  SerialPort1->SetBaudRate(StrToBaudRate(chosen.BaudRate));
  SerialPort1->SetDataBits(StrToDataBits(chosen.DataBits));
  SerialPort1->SetStopBits(StrToStopBits(chosen.StopBits));
  SerialPort1->SetParity(StrToParity(chosen.Parity));
  SerialPort1->SetFlowControl(StrToFlowControl(chosen.FlowControl));
  OpenReader();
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
  const std::string line = sender.ReadData();
  const std::string text = ReaderLineText(line);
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
