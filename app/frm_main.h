#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/com_ports.h"
#include "app/settings_list.h"
#include "app/views.h"

namespace mervane {

class IFrmMainParts;
class IInstanceChannel;
class IMainThreadTimer;
class TMyWebSocketServer;
class TOriginQuestions;
class TSerialPort;
class TCustomServer;
class TCustomConnection;
class TTcpSocket;
enum class TReaderStop;
enum class TReaderState;

// The screen and the application object as the main window uses them.
struct TFrmMainViews {
  ITrayView& Tray;
  ISettingsView& Settings;
  IAboutView& About;
  IErrorView& Errors;
  IApplication& Application;
  // Null: nobody can be asked whether a page may connect.
  IOriginQuestionView* Questions = nullptr;
};

// The program's hidden main window and composition root: it owns the settings
// list, the serial port SerialPort1 and the WebSocket server FServer, relays
// reader lines and handed-over texts to the clients and runs the tray's
// commands. Portable: the screen is reached only through the views. Every
// method runs on the main thread.
//
// A reader that cannot be opened, or whose device goes away while open, is
// tried again every ReaderRetryInterval until it opens, the settings name
// another device, or the program ends.
class TFrmMain {
 public:
  static constexpr const char* ApplicationTitle = "Мервейн";
  // USB readers come back within seconds of being plugged in; a try costs one
  // failed open.
  static constexpr std::chrono::milliseconds ReaderRetryInterval{2000};

  // parts builds the server and the serial port and must outlive the window;
  // channel may be null (nothing to receive from later starts);
  // startParam is this copy's own single argument (GetSingleParam).
  TFrmMain(TFrmMainViews views, IFrmMainParts& parts, IInstanceChannel* channel,
           std::string startParam);
  // FormDestroy: closes what FormClose has not, then the members go.
  ~TFrmMain();
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Loads the settings, starts the server, opens the serial port, installs the
  // hand-over receiver and broadcasts startParam. An error in one step is
  // reported through the error view and the later steps still run.
  void FormCreate();
  // Stops the server (waiting for its thread while main-thread events keep
  // running) and closes the serial port. Runs once; later calls do nothing.
  void FormClose();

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
  void SerialPort1RxData(TSerialPort& sender);
  // A device has arrived (the system's device-change notice): a reader that
  // waits for its device tries at once instead of at the next tick.
  void ReaderDeviceArrived();
  // The reader's state for the settings window: "подключён" while open
  // (followed by the port and its device where the system describes it),
  // "нет устройства, жду подключения" while waiting for a missing device,
  // "порт не выбран" when no device is set, otherwise the last error.
  std::string ReaderStateText() const;
  // The same state as one word of the server's status answer.
  TReaderState ReaderState() const;
  // Whether the reader is being tried again.
  bool ReaderRetrying() const { return FReaderRetry != nullptr; }
  // A text in the system ANSI code page to every client, unchanged.
  void BroadcastAnsiText(const std::string& text);

  // Who may connect, from the settings: what the server decides each
  // handshake by.
  TAdmissionRules AdmissionRules() const;
  // The user's answer about origin (main thread): remembered in
  // websocket.origins or websocket.origins.denied, then given to every
  // handshake waiting on it.
  void OriginAnswered(const std::string& origin, TOriginAnswer answer);

  // True once FormClose has run (Exit, or ending from the error dialog).
  bool Closed() const { return FClosed; }
  const std::string& Caption() const { return FCaption; }
  const TSettingsList& Settings() const { return FSettings; }

  std::unique_ptr<TSerialPort> SerialPort1;
  // Null when it could not be created, and again once it has been stopped.
  std::shared_ptr<TMyWebSocketServer> FServer;

 private:
  // Runs step; an error it raises is reported. False once the program has
  // been closed (from the error dialog, or by the step itself).
  bool RunReported(const std::function<void()>& step);
  void CreateServer();
  void ConfigureSerialPort();
  void LogReaderOpened();
  void ServerAfterAddConnection(TCustomServer& sender, TCustomConnection& connection);
  void ServerSocketError(TCustomServer& sender, TTcpSocket& socket);
  // A handshake waits on origin's question: puts it to the user, or answers
  // at once when nobody can.
  void AskOrigin(const std::string& origin);
  void ApplyAdmissionRules();
  void SerialPort1ReaderStopped(TSerialPort& sender, TReaderStop why, const std::string& error);
  void SerialPort1LineDropped(TSerialPort& sender);
  // Opens SerialPort1; when that fails, the retries start and the error is
  // raised to the caller.
  void OpenReader();
  // Keeps the failure for the reader's state: the error, the system's
  // reason and what the user can do about it.
  void RememberOpenFailure(std::exception_ptr error);
  // The configured device is missing: opens the port that holds the same
  // device (comport.id) under another name, stores that name and tells the
  // user once. True when it did.
  bool FollowReader();
  void StartReaderRetries();
  void StopReaderRetries();
  void RetryReader();
  // Tells the server the reader's state, after every change of it.
  void PublishReaderState();

  TFrmMainViews FViews;
  IFrmMainParts& FParts;
  IInstanceChannel* FChannel;
  std::string FStartParam;
  std::string FCaption = "FrmMain";
  TSettingsList FSettings;
  bool FClosed = false;
  std::unique_ptr<IMainThreadTimer> FReaderRetry;
  bool FReaderMissing = false;  // the last failure was a device that is not there
  std::string FReaderError;
  TComPortInfo FReaderPort;               // the device last opened, as the port list describes it
  std::set<std::string> FToldLookAlikes;  // devices like the reader already named once
  std::shared_ptr<TOriginQuestions> FQuestions;
  // Expires with the window, so a question's late answer finds nothing.
  std::shared_ptr<TFrmMain*> FAlive = std::make_shared<TFrmMain*>(this);
};

}  // namespace mervane
