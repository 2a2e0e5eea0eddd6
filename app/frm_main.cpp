#include "app/frm_main.h"

#include <chrono>
#include <stdexcept>

#include "app/app_version.h"
#include "app/autorun.h"
#include "app/card_code_relay.h"
#include "app/com_ports.h"
#include "app/instance_channel.h"
#include "app/settings_store.h"
#include "net/os_thread.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"
#include "websocket/my_websocket_server.h"

namespace mervane {

namespace {

constexpr std::uint32_t ServerStopPatienceMs = 60000;

// The relay's ends: the serial port's lines and the server's broadcast.
class TSerialLines : public ILineSource {
 public:
  explicit TSerialLines(TSerialPort& port) : FPort(port) {}
  std::string ReadData() override { return FPort.ReadData(); }

 private:
  TSerialPort& FPort;
};

class TServerSink : public ITextSink {
 public:
  explicit TServerSink(TWebSocketServer& server) : FServer(server) {}
  void BroadcastText(const std::string& text, bool final, bool rsv1, bool rsv2,
                     bool rsv3) override {
    FServer.BroadcastText(text, final, rsv1, rsv2, rsv3);
  }

 private:
  TWebSocketServer& FServer;
};

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

TFrmMain::TFrmMain(TFrmMainViews views, IInstanceChannel* channel, std::string startParam)
    : SerialPort1(std::make_unique<TSerialPort>()),
      FViews(views),
      FChannel(channel),
      FStartParam(std::move(startParam)) {
  // The values the window's description gives its serial port.
  SerialPort1->SetBaudRate(br115200);
  SerialPort1->SetDataBits(db8bits);
  SerialPort1->SetParity(pNone);
  SerialPort1->SetFlowControl(fcNone);
  SerialPort1->SetStopBits(sbOne);
  SerialPort1->Device = "COM1";
  SerialPort1->RcvLineCRLF = false;
  SerialPort1->OnRxData = [this](TSerialPort& Sender) { SerialPort1RxData(Sender); };
  SerialPort1->OnReaderStopped = [this](TSerialPort& Sender, const std::string& Error) {
    SerialPort1ReaderStopped(Sender, Error);
  };
}

TFrmMain::~TFrmMain() {
  // Never leave a running server or reader calling into a window that is gone.
  try {
    FormClose();
  } catch (...) {
  }
  FormDestroy();
}

void TFrmMain::FormCreate() {
  FCaption = ApplicationTitle;
  FViews.Tray.SetHint(std::string(ApplicationTitle) + " v" + AppVersion());

  // Each step runs even when an earlier one failed: its error has been shown,
  // and what loaded, started or opened keeps working.
  try {
    LoadSettings(FSettings);
  } catch (...) {
    ReportException(std::current_exception());
  }
  if (FClosed) return;
  try {
    CreateServer();
  } catch (...) {
    ReportException(std::current_exception());
  }
  if (FClosed) return;
  try {
    ConfigureSerialPort();
  } catch (...) {
    ReportException(std::current_exception());
  }
  if (FClosed) return;
  if (FChannel) {
    FChannel->InstallReceiver([this](const std::string& text) {
      try {
        BroadcastAnsiText(text);
      } catch (...) {
        ReportException(std::current_exception());
      }
    });
  }
  try {
    BroadcastAnsiText(FStartParam);
  } catch (...) {
    ReportException(std::current_exception());
  }
}

void TFrmMain::CreateServer() {
  auto server = std::make_shared<TMyWebSocketServer>(FSettings.Value("websocket.ip"),
                                                     FSettings.Value("websocket.port"));
  server->OnAfterAddConnection = [this](TCustomServer& Sender, TCustomConnection& Connection) {
    ServerAfterAddConnection(Sender, Connection);
  };
  server->OnSocketError = [this](TCustomServer& Sender, TTcpSocket& Socket) {
    ServerSocketError(Sender, Socket);
  };
  server->SetAllowedOrigins(FSettings.Value("websocket.origins"));
  server->Start();
  FServer = std::move(server);
}

void TFrmMain::ConfigureSerialPort() {
  SerialPort1->SetBaudRate(StrToBaudRate(FSettings.Value("comport.baudrate")));
  SerialPort1->SetDataBits(StrToDataBits(FSettings.Value("comport.databits")));
  SerialPort1->SetStopBits(StrToStopBits(FSettings.Value("comport.stopbits")));
  SerialPort1->SetParity(StrToParity(FSettings.Value("comport.parity")));
  SerialPort1->SetFlowControl(StrToFlowControl(FSettings.Value("comport.flowcontrol")));
  SerialPort1->RcvLineCRLF = true;
  std::string device = FSettings.Value("comport.device");
  if (!device.empty()) {
    SerialPort1->Device = device;
    SerialPort1->SetActive(true);
  }
}

void TFrmMain::ServerAfterAddConnection(TCustomServer&, TCustomConnection& Connection) {
  auto* connection = dynamic_cast<TWebSocketCustomConnection*>(&Connection);
  if (!connection) return;
  connection->OnOpen = [this](TWebSocketCustomConnection& Sender) { ConnectionOpen(Sender); };
  connection->OnClose = [this](TWebSocketCustomConnection& Sender, int CloseCode,
                               const std::string& CloseReason, bool ByPeer) {
    ConnectionClose(Sender, CloseCode, CloseReason, ByPeer);
  };
  connection->OnFrameRead = [this](TWebSocketCustomConnection& Sender, bool Final, bool Rsv1,
                                   bool Rsv2, bool Rsv3, int Code, const std::string& Data) {
    ConnectionFrame(Sender, Final, Rsv1, Rsv2, Rsv3, Code, Data);
  };
  connection->OnFrameWritten = [this](TWebSocketCustomConnection& Sender, bool Final, bool Rsv1,
                                      bool Rsv2, bool Rsv3, int Code, const std::string& Data) {
    ConnectionFrame(Sender, Final, Rsv1, Rsv2, Rsv3, Code, Data);
  };
}

void TFrmMain::ServerSocketError(TCustomServer&, TTcpSocket&) {}
void TFrmMain::ConnectionOpen(TWebSocketCustomConnection&) {}
void TFrmMain::ConnectionClose(TWebSocketCustomConnection&, int, const std::string&, bool) {}
void TFrmMain::ConnectionFrame(TWebSocketCustomConnection&, bool, bool, bool, bool, int,
                               const std::string&) {}

void TFrmMain::SerialPort1ReaderStopped(TSerialPort& Sender, const std::string& Error) {
  ReportError("Serial port " + Sender.Device + " stopped reading: " + Error);
}

void TFrmMain::FormClose() {
  if (FClosed) return;
  FClosed = true;
  if (std::shared_ptr<TMyWebSocketServer> server = std::move(FServer)) {
    server->StopThread();
    std::shared_ptr<TThreadDone> done = server->Handle();
    server.reset();  // the server frees itself when its thread ends
    done->WaitServingMainThread(std::chrono::milliseconds(ServerStopPatienceMs));
  }
  if (SerialPort1->Active()) SerialPort1->SetActive(false);
}

void TFrmMain::FormDestroy() {}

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
  values.WebSocketIP = FSettings.Value("websocket.ip");
  values.WebSocketPort = FSettings.Value("websocket.port");
  ListComPorts(values.Devices);
  std::string device = FSettings.Value("comport.device");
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

  FSettings.SetValue("websocket.ip", values.WebSocketIP);
  FSettings.SetValue("websocket.port", values.WebSocketPort);
  FSettings.SetValue("comport.device", values.Device);
  FSettings.SetValue("comport.baudrate", values.BaudRate);
  FSettings.SetValue("comport.databits", values.DataBits);
  FSettings.SetValue("comport.stopbits", values.StopBits);
  FSettings.SetValue("comport.parity", values.Parity);
  FSettings.SetValue("comport.flowcontrol", values.FlowControl);
  SaveSettings(FSettings);
  // The origin allow-list applies at once, without a restart of the server.
  if (FServer) FServer->SetAllowedOrigins(FSettings.Value("websocket.origins"));
  SetAutorun(values.Autorun);

  SerialPort1->SetActive(false);
  SerialPort1->Device = values.Device;
  SerialPort1->SetBaudRate(StrToBaudRate(values.BaudRate));
  SerialPort1->SetDataBits(StrToDataBits(values.DataBits));
  SerialPort1->SetStopBits(StrToStopBits(values.StopBits));
  SerialPort1->SetParity(StrToParity(values.Parity));
  SerialPort1->SetFlowControl(StrToFlowControl(values.FlowControl));
  SerialPort1->SetActive(true);
}

void TFrmMain::RunCommand(void (TFrmMain::*command)()) {
  try {
    (this->*command)();
  } catch (...) {
    ReportException(std::current_exception());
  }
}

void TFrmMain::ReportError(const std::string& message) {
  if (FViews.Errors.ShowError(message)) {
    // The user chose to end the program: close down in order, as Exit does.
    FormClose();
    FViews.Application.Terminate();
  }
}

void TFrmMain::ReportException(std::exception_ptr error) {
  ReportError(ExceptionText(error));
}

void TFrmMain::SerialPort1RxData(TSerialPort& Sender) {
  TSerialLines lines(Sender);
  if (FServer) {
    TServerSink sink(*FServer);
    RelayReaderLine(lines, &sink);
  } else {
    RelayReaderLine(lines, nullptr);
  }
}

void TFrmMain::BroadcastAnsiText(const std::string& text) {
  if (FServer) {
    TServerSink sink(*FServer);
    RelayAnsiText(text, &sink);
  } else {
    RelayAnsiText(text, nullptr);
  }
}

}  // namespace mervane
