#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/com_ports.h"
#include "app/effective_settings.h"
#include "app/keeper.h"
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
class TThreadDone;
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
// The reader and the server's listening port are each kept by a TKeeper: a
// reader that cannot be opened or goes away, and a port that cannot be
// listened on, are tried again every 2 s until they work or the settings name
// another, and the user is told once each way.
class TFrmMain {
 public:
  static constexpr const char* ApplicationTitle = "Мервейн";

  // parts builds the server and the serial port and must outlive the window;
  // channel may be null (nothing to receive from later starts);
  // startParam is this copy's own single argument (GetSingleParam).
  TFrmMain(TFrmMainViews views, IFrmMainParts& parts, IInstanceChannel* channel,
           std::string startParam);
  // FormDestroy: closes what FormClose has not, then the members go.
  ~TFrmMain();
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Loads the settings, starts the server, installs the hand-over receiver
  // and makes this copy reachable, opens the serial port and broadcasts
  // startParam. An error in one step is reported through the error view and
  // the later steps still run; no error is shown before the copy is
  // reachable, so a later start is never turned away by a dialog.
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
  bool ReaderRetrying() const { return FReaderKeeper.Retrying(); }
  // The server's state for the settings window and the window without a
  // tray: "слушает 127.0.0.1:8072", or why it does not and that it is tried
  // again.
  std::string ServerStateText() const;
  bool ServerRetrying() const { return FServerKeeper.Retrying(); }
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
  // The user's settings, as stored.
  const TSettingsList& Settings() const { return FSettings; }
  // The administrator's values: they win over the user's of the same name.
  const TSettingsList& PolicySettings() const { return FPolicy; }
  // The value that applies: the administrator's, else the user's, else the
  // default; a value that cannot be used gives the default too.
  std::string Setting(const char* name) const { return FEffective.Get(name); }

  std::unique_ptr<TSerialPort> SerialPort1;
  // Null when it could not be created, and again once it has been stopped.
  std::shared_ptr<TMyWebSocketServer> FServer;

 private:
  // Runs step; an error it raises is reported. False once the program has
  // been closed (from the error dialog, or by the step itself).
  bool RunReported(const std::function<void()>& step);
  // Runs step; an error it raises is kept in errors to be reported later.
  static void RunKept(const std::function<void()>& step, std::vector<std::exception_ptr>& errors);
  // Creates and starts a server on the stored address and port; whether it
  // listens is told later by its OnListenResult.
  void CreateServer();
  // Lets the current server go: stopped, its end waited for at close.
  void DropServer();
  void ServerListenResult(TCustomServer& sender, int error, const std::string& errorText);
  void RetryServer();
  void TellServerFailed(const std::string& error);
  std::string ServerAddressText() const;
  void ConfigureSerialPort();
  // The settings window's choices, handed to the server and the reader.
  void SettingsServerAddressChosen(const std::string& ip, const std::string& port);
  void SettingsReaderChosen(const TSettingsValues& chosen);
  void LogReaderOpened();
  void ServerAfterAddConnection(TCustomServer& sender, TCustomConnection& connection);
  void ServerSocketError(TCustomServer& sender, TTcpSocket& socket);
  // A handshake waits on origin's question: puts it in line for the user, or
  // answers at once when nobody can.
  void AskOrigin(const std::string& origin);
  // Puts the next question in line to the user when none is shown.
  void ShowNextQuestion();
  // origin's question ran out of time: taken back, or taken out of the line.
  void OriginQuestionExpired(const std::string& origin);
  void ApplyAdmissionRules();
  void SerialPort1ReaderStopped(TSerialPort& sender, TReaderStop why, const std::string& error);
  void SerialPort1LineDropped(TSerialPort& sender);
  // Opens SerialPort1; when that fails, the error is raised to the caller
  // (who tells the user) and the reader is kept from then on.
  void OpenReader();
  // Keeps the failure for the reader's state: the error, the system's
  // reason and what the user can do about it; answers whether it may heal by
  // itself.
  TKeeper::TFailure RememberOpenFailure(std::exception_ptr error);
  // The configured device is missing: opens the port that holds the same
  // device (comport.id) under another name, stores that name and tells the
  // user once. True when it did.
  bool FollowReader();
  void RetryReader();
  void TellReaderFailed(const std::string& error);
  void TellReaderBack();
  // Tells the server the reader's state, after every change of it.
  void PublishReaderState();

  TFrmMainViews FViews;
  IFrmMainParts& FParts;
  IInstanceChannel* FChannel;
  std::string FStartParam;
  std::string FCaption = "FrmMain";
  TSettingsList FSettings;
  TSettingsList FPolicy;
  TEffectiveSettings FEffective{FSettings, FPolicy};
  bool FClosed = false;
  TKeeper FReaderKeeper;
  bool FReaderMissing = false;  // the last failure was a device that is not there
  std::string FReaderError;
  TKeeper FServerKeeper;
  bool FServerSettingUp = false;   // FServer has not told whether it listens
  bool FServerStartedNow = false;  // FServer is the one FormCreate started
  // Servers let go of: they end by themselves, and are waited for at close so
  // that none outlives the window it reports to.
  std::vector<std::shared_ptr<TThreadDone>> FDroppedServers;
  // Posted calls check it: the window may be gone when they run.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  TComPortInfo FReaderPort;               // the device last opened, as the port list describes it
  std::set<std::string> FToldLookAlikes;  // devices like the reader already named once
  std::shared_ptr<TOriginQuestions> FQuestions;
  // One question at a time: the one shown ("" none) and those waiting for
  // it (FQuestions bounds how many); while any is open, a timer ends those
  // whose time is up.
  std::string FShownQuestion;
  std::deque<std::string> FQuestionLine;
  std::unique_ptr<IMainThreadTimer> FQuestionTimer;
};

}  // namespace mervane
