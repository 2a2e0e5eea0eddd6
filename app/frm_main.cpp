#include "app/frm_main.h"

#include <chrono>
#include <iostream>
#include <stdexcept>

#include "app/ansi_text.h"
#include "app/app_version.h"
#include "app/autorun.h"
#include "app/card_code_relay.h"
#include "app/com_ports.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "app/log.h"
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
      FQuestions(std::make_shared<TOriginQuestions>()) {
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
  try {
    FormClose();
  } catch (...) {
  }
}

void TFrmMain::FormCreate() {
  FCaption = ApplicationTitle;
  FViews.Tray.SetHint(std::string(ApplicationTitle) + " v" + AppVersion());

  // Each step runs even when an earlier one failed: its error has been shown,
  // and what loaded, started or opened keeps working.
  const bool loaded = RunReported([this] { LoadSettings(FSettings); });
  Log::Info("Mervane " + AppVersion() + " started; settings: " + SettingsText(FSettings));
  if (!loaded) return;
  if (!RunReported([this] { CreateServer(); })) return;
  if (!RunReported([this] { ConfigureSerialPort(); })) return;
  if (FChannel) {
    FChannel->InstallReceiver(
        [this](const std::string& text) { RunReported([&] { BroadcastAnsiText(text); }); });
  }
  RunReported([this] { BroadcastAnsiText(FStartParam); });
}

void TFrmMain::CreateServer() {
  std::shared_ptr<TMyWebSocketServer> server = FParts.CreateServer(
      FSettings.Value(SettingName::WebSocketIP), FSettings.Value(SettingName::WebSocketPort));
  server->OnAfterAddConnection = [this](TCustomServer& sender, TCustomConnection& connection) {
    ServerAfterAddConnection(sender, connection);
  };
  server->OnSocketError = [this](TCustomServer& sender, TTcpSocket& socket) {
    ServerSocketError(sender, socket);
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
  std::weak_ptr<TFrmMain*> alive = FAlive;
  FQuestions->OnNewQuestion = [alive](const std::string& origin) {
    MainThread()->Post([alive, origin] {
      if (auto self = alive.lock()) (*self)->AskOrigin(origin);
    });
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
  Log::Info("WebSocket server starting on " + AddressText(server->BindAddress, server->BindPort));
  FServer = std::move(server);
}

TAdmissionRules TFrmMain::AdmissionRules() const {
  TAdmissionRules rules;
  rules.Origins = ParseOriginSet(FSettings.Value(SettingName::WebSocketOrigins));
  rules.Denied = ParseOriginSet(FSettings.Value(SettingName::WebSocketDeniedOrigins));
  // Only an explicit "0" turns the check off: settings of earlier versions lack it.
  rules.SameUser = FSettings.Value(SettingName::WebSocketSameUser) != "0";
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
  Log::Info("Asking the user whether pages of " + ShortOrigin(origin) + " may read the card codes");
  std::weak_ptr<TFrmMain*> alive = FAlive;
  FViews.Questions->Ask(origin, [alive, origin](TOriginAnswer answer) {
    if (auto self = alive.lock()) (*self)->OriginAnswered(origin, answer);
  });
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
}

void TFrmMain::ConfigureSerialPort() {
  SerialPort1->SetBaudRate(StrToBaudRate(FSettings.Value(SettingName::BaudRate)));
  SerialPort1->SetDataBits(StrToDataBits(FSettings.Value(SettingName::DataBits)));
  SerialPort1->SetStopBits(StrToStopBits(FSettings.Value(SettingName::StopBits)));
  SerialPort1->SetParity(StrToParity(FSettings.Value(SettingName::Parity)));
  SerialPort1->SetFlowControl(StrToFlowControl(FSettings.Value(SettingName::FlowControl)));
  SerialPort1->RcvLineCRLF = true;
  std::string device = FSettings.Value(SettingName::Device);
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
  } catch (...) {
    RememberOpenFailure(std::current_exception());
    if (FReaderMissing && FollowReader()) return;
    if (!SerialPort1->Device.empty()) StartReaderRetries();
    PublishReaderState();
    // Told with the system's reason and, where there is one, what to do.
    throw std::runtime_error(FReaderError);
  }
  PublishReaderState();
}

void TFrmMain::RememberOpenFailure(std::exception_ptr error) {
  TSerialDevice& driver = SerialPort1->Driver();
  FReaderMissing = IsMissingDeviceCode(driver.LastError());
  FReaderError = ExceptionText(error);
  if (driver.LastError() == 0) return;
  std::string reason = driver.LastErrorText();
  const std::string advice = OpenFailureAdvice(driver.DevicePath(), driver.LastError());
  if (!advice.empty() && !reason.empty() && reason.back() != '.') reason += '.';
  FReaderError += ": " + reason + (advice.empty() ? "" : " " + advice);
}

void TFrmMain::StartReaderRetries() {
  if (FReaderRetry || FClosed) return;
  FReaderRetry = MainThread()->StartTimer(ReaderRetryInterval, [this] { RetryReader(); });
}

void TFrmMain::StopReaderRetries() {
  FReaderRetry.reset();
}

void TFrmMain::RetryReader() {
  if (FClosed || SerialPort1->Active()) {
    StopReaderRetries();
    return;
  }
  try {
    SerialPort1->SetActive(true);
  } catch (...) {
    RememberOpenFailure(std::current_exception());
    if (FReaderMissing && FollowReader()) return;
    PublishReaderState();
    return;  // quietly: the user has been told once
  }
  StopReaderRetries();
  FReaderError.clear();
  PublishReaderState();
  Log::Info("Reader device " + SerialPort1->Device + " back");
  LogReaderOpened();
  FViews.Tray.ShowNotification(ApplicationTitle,
                               "Считыватель на " + SerialPort1->Device + " подключён.");
}

bool TFrmMain::FollowReader() {
  const std::string identity = FSettings.Value(SettingName::ReaderId);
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
    StopReaderRetries();
    FReaderError.clear();
    FSettings.SetValue(SettingName::Device, port.Name);
    try {
      SaveSettings(FSettings);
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
  if (FReaderRetry) RetryReader();
}

TReaderState TFrmMain::ReaderState() const {
  if (SerialPort1->Active() && !SerialPort1->ReaderStopped()) return TReaderState::Connected;
  if (FReaderRetry && FReaderMissing) return TReaderState::Waiting;
  if (FReaderError.empty() && FSettings.Value(SettingName::Device).empty())
    return TReaderState::None;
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
  if (FReaderRetry && FReaderMissing) return "нет устройства, жду подключения";
  if (FReaderError.empty() && FSettings.Value(SettingName::Device).empty()) return "порт не выбран";
  return FReaderError;
}

void TFrmMain::ServerAfterAddConnection(TCustomServer&, TCustomConnection& connection) {
  auto* webSocket = dynamic_cast<TWebSocketCustomConnection*>(&connection);
  if (!webSocket) return;
  Log::Info(ClientText(connection) + " connected, Origin " +
            (webSocket->Origin.empty() ? std::string("-") : webSocket->Origin));
}

void TFrmMain::ServerSocketError(TCustomServer& sender, TTcpSocket& socket) {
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
  FViews.Tray.ShowNotification(ApplicationTitle, "Считыватель на " + sender.Device +
                                                     " отключён. Подключение восстановится, "
                                                     "когда он появится.");
  StartReaderRetries();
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
  StopReaderRetries();
  if (std::shared_ptr<TMyWebSocketServer> server = std::move(FServer)) {
    server->StopThread();
    std::shared_ptr<TThreadDone> done = server->Handle();
    server.reset();  // the server frees itself when its thread ends
    done->WaitServingMainThread(std::chrono::milliseconds(ServerStopPatienceMs));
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
  if (FViews.Settings.Visible()) {
    FViews.Settings.BringToFront();
    return;
  }
  TSettingsValues values;
  values.Autorun = IsAutorun();
  // A setting that earlier versions did not store shows its default.
  for (const TSettingInfo& setting : SettingsTable)
    values.*setting.Field =
        FSettings.Has(setting.Name) ? FSettings.Value(setting.Name) : setting.Default;
  values.ReaderState = ReaderStateText();
  const std::vector<TComPortInfo> ports = ListComPortInfos(values.Device);
  for (const TComPortInfo& port : ports) {
    values.Devices.push_back(port.Name);
    values.DeviceTexts.push_back(ComPortText(port));
  }
  // The stored device only when it is there to be chosen.
  std::string device = std::move(values.Device);
  values.Device.clear();
  for (const std::string& item : values.Devices)
    if (item == device) values.Device = device;
  // The line settings the port runs with, not the stored texts.
  values.BaudRate = BaudRateToStr(SerialPort1->BaudRate());
  values.DataBits = DataBitsToStr(SerialPort1->DataBits());
  values.StopBits = StopBitsToStr(SerialPort1->StopBits());
  values.Parity = ParityToStr(SerialPort1->Parity());
  values.FlowControl = FlowControlToStr(SerialPort1->FlowControl());

  if (!FViews.Settings.ShowModal(values)) return;
  if (FClosed) return;  // the program was ended while the window was open

  for (const TSettingInfo& setting : SettingsTable)
    FSettings.SetValue(setting.Name, values.*setting.Field);
  // Who the chosen device is, as the list saw it: empty for a port without one.
  std::string identity;
  for (const TComPortInfo& port : ports)
    if (port.Name == values.Device) identity = ComPortIdentity(port);
  FSettings.SetValue(SettingName::ReaderId, identity);
  FToldLookAlikes.clear();
  // What could not be stored still applies for this run; the user is told
  // that it will not come back at the next start.
  std::exception_ptr notSaved;
  try {
    SaveSettings(FSettings);
  } catch (...) {
    notSaved = std::current_exception();
  }
  // The origin lists apply at once, without a restart of the server.
  ApplyAdmissionRules();
  SetAutorun(values.Autorun);
  const std::string chosen =
      SettingsText(FSettings) + "; start at log-on " + (values.Autorun ? "on" : "off");
  if (notSaved) {
    ReportException(notSaved);
    if (FClosed) return;  // the user ended the program from the error
    Log::Warning("Settings applied for this run only: " + chosen);
  } else {
    Log::Info("Settings saved: " + chosen);
  }

  if (SerialPort1->Active()) Log::Info("Reader device " + SerialPort1->Device + " closed");
  // The old device is not waited for any longer.
  StopReaderRetries();
  SerialPort1->SetActive(false);
  SerialPort1->Device = values.Device;
  SerialPort1->SetBaudRate(StrToBaudRate(values.BaudRate));
  SerialPort1->SetDataBits(StrToDataBits(values.DataBits));
  SerialPort1->SetStopBits(StrToStopBits(values.StopBits));
  SerialPort1->SetParity(StrToParity(values.Parity));
  SerialPort1->SetFlowControl(StrToFlowControl(values.FlowControl));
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
