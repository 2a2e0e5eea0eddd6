#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/settings_list.h"
#include "app/views.h"

namespace mervane {

class IInstanceChannel;
class TMyWebSocketServer;
class TSerialPort;
class TCustomServer;
class TCustomConnection;
class TWebSocketCustomConnection;
class TTcpSocket;

// The screen and the application object as the main window uses them.
struct TFrmMainViews {
  ITrayView& Tray;
  ISettingsView& Settings;
  IAboutView& About;
  IErrorView& Errors;
  IApplication& Application;
};

// The program's hidden main window and composition root: it owns the settings
// list, the serial port SerialPort1 and the WebSocket server FServer, relays
// reader lines and handed-over texts to the clients and runs the tray's
// commands. Portable: the screen is reached only through the views. Every
// method runs on the main thread.
class TFrmMain {
 public:
  static constexpr const char* ApplicationTitle = "Мервейн";

  // channel may be null (nothing to receive from later starts);
  // startParam is this copy's own single argument (GetSingleParam).
  TFrmMain(TFrmMainViews views, IInstanceChannel* channel, std::string startParam);
  ~TFrmMain();  // FormDestroy
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Loads the settings, starts the server, opens the serial port, installs the
  // hand-over receiver and broadcasts startParam. An error in one step is
  // reported through the error view and the later steps still run.
  void FormCreate();
  // Stops the server (waiting for its thread while main-thread events keep
  // running) and closes the serial port. Runs once; later calls do nothing.
  void FormClose();
  void FormDestroy();

  // The tray menu's commands. Errors leave them; RunCommand reports them.
  void ActExitExecute();
  void ActAboutExecute();
  void ActSettingsExecute();

  // Runs a command the way the message loop does: an error it raises is shown
  // by the error view, and the program ends when the user chooses so there.
  void RunCommand(void (TFrmMain::*command)());
  // Reports an error through the error view; ends the program when asked to.
  void ReportError(const std::string& message);
  void ReportException(std::exception_ptr error);

  // The serial port's data event: one reader line to every client.
  void SerialPort1RxData(TSerialPort& Sender);
  // A text in the system ANSI code page to every client, unchanged.
  void BroadcastAnsiText(const std::string& text);

  // True once FormClose has run (Exit, or ending from the error dialog).
  bool Closed() const { return FClosed; }
  const std::string& Caption() const { return FCaption; }
  const TSettingsList& Settings() const { return FSettings; }
  // The reader's state as the settings window shows it.
  std::string ReaderStateText() const;

  std::unique_ptr<TSerialPort> SerialPort1;
  // Null when it could not be created, and again once it has been stopped.
  std::shared_ptr<TMyWebSocketServer> FServer;

 private:
  void CreateServer();
  void ConfigureSerialPort();
  void LogReaderOpened();
  void ServerAfterAddConnection(TCustomServer& Sender, TCustomConnection& Connection);
  void ServerSocketError(TCustomServer& Sender, TTcpSocket& Socket);
  void ConnectionOpen(TWebSocketCustomConnection& Sender);
  void ConnectionClose(TWebSocketCustomConnection& Sender, int CloseCode,
                       const std::string& CloseReason, bool ByPeer);
  void ConnectionFrame(TWebSocketCustomConnection& Sender, bool Final, bool Rsv1, bool Rsv2,
                       bool Rsv3, int Code, const std::string& Data);
  void SerialPort1ReaderStopped(TSerialPort& Sender, const std::string& Error);

  TFrmMainViews FViews;
  IInstanceChannel* FChannel;
  std::string FStartParam;
  std::string FCaption = "FrmMain";
  TSettingsList FSettings;
  bool FClosed = false;
};

}  // namespace mervane
