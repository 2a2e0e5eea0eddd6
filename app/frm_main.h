#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/com_ports.h"
#include "app/effective_settings.h"
#include "app/keeper.h"
#include "app/origin_asker.h"
#include "app/reader_keeper.h"
#include "app/reader_setting.h"
#include "app/server_keeper.h"
#include "app/views.h"
#include "websocket/status_answer.h"

namespace mervane {

class IFrmMainParts;
class IInstanceChannel;
class TMyWebSocketServer;
class TSerialPort;
enum class TFrameDrop;
enum class TReaderStop;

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
// (through their one door, TEffectiveSettings), the serial port SerialPort1 and the WebSocket
// server FServer, relays reader lines and handed-over texts to the clients and runs the tray's
// commands. Portable: the screen is reached only through the views. Every
// method runs on the main thread.
//
// Who may connect, and the questions to the user about new pages, are a
// TOriginAsker's.
//
// Each reader is kept by a TReaderKeeper and the server by a TServerKeeper: a
// reader that cannot be opened or goes away, and a port that cannot be
// listened on, are tried again every 2 s until they work or the settings name
// another, and the user is told once each way. Reader 1 reads SerialPort1
// (comport.*); readers 2..8 (reader<N>.*) have ports of their own, made when
// their settings set them.
class TFrmMain {
 public:
  static constexpr const char* ApplicationTitle = mervane::ApplicationTitle;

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
  // The same for any reader: a client that asks nothing gets the code or the
  // line, a structured client the event as JSON.
  void ReaderRxData(TReaderKeeper& reader, TSerialPort& sender);
  // A card a PC/SC reader read: the same for its clients as a reader line.
  void ReaderCard(TReaderKeeper& reader, const TPcscCard& card);
  // A device has arrived (the system's device-change notice): a reader that
  // waits for its device tries at once instead of at the next tick.
  void ReaderDeviceArrived();
  // The reader's state for the settings window (TReaderKeeper::StateText);
  // with several readers set, one line for each.
  std::string ReaderStateText() const;
  // Reader 1's state as one word of the server's status answer.
  TReaderState ReaderState() const { return FReader.State(); }
  // Every reader set, in order of number.
  std::vector<const TReaderKeeper*> Readers() const;
  std::vector<TReaderStatus> ReaderStatuses() const;
  // The PC/SC readers present by name, for the settings window: those the
  // running PC/SC readers watch, else a one-shot listing. pcsc-lite's client
  // shares its reader table between a process's contexts without a lock, so
  // no second context is opened beside a watcher.
  std::vector<std::string> PcscReaders() const;
  // Whether the reader is being tried again.
  bool ReaderRetrying() const { return FReader.Retrying(); }
  // The server's state for the settings window and the window without a
  // tray: "слушает 127.0.0.1:8072", or why it does not and that it is tried
  // again.
  std::string ServerStateText() const { return FServerKeeper.StateText(); }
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
  // The value that applies: the administrator's, else the user's, else the
  // default; a value that cannot be used gives the default too.
  std::string Setting(const char* name) const { return FEffective.Get(name); }

 private:
  // Before FServer, which is its server.
  TServerKeeper FServerKeeper;

 public:
  std::unique_ptr<TSerialPort> SerialPort1;
  // FServerKeeper's server: null when it could not be created, and again once
  // it has been stopped.
  const std::shared_ptr<TMyWebSocketServer>& FServer;

 private:
  // Runs step; an error it raises is reported. False once the program has
  // been closed (from the error dialog, or by the step itself).
  bool RunReported(const std::function<void()>& step);
  // Runs step; an error it raises is kept in errors to be reported later.
  static void RunKept(const std::function<void()>& step, std::vector<std::exception_ptr>& errors);
  // What each new server is given before it starts.
  void ConfigureServer(TMyWebSocketServer& server);
  // The tray hint: the title, the version and, with a range, the port in use.
  void ShowHint();
  // The settings window's choices, handed to the server and the reader.
  void SettingsServerAddressChosen(const std::string& ip, const std::string& port);
  void SettingsReaderChosen(const TSettingsValues& chosen);
  void SerialPort1ReaderStopped(TSerialPort& sender, TReaderStop why, const std::string& error);
  void SerialPort1LineDropped(TSerialPort& sender);
  // Each raw line or frame a reader (0: the first) received, before it is
  // relayed: the open settings window shows it.
  void ReaderLineReceived(std::size_t reader, const std::string& raw);
  // Hands a reader's port events to its keeper and the keeper's news on.
  void WireReader(TSerialPort& port, TReaderKeeper& reader);
  // Readers 2..8 as the settings set them: made and started, reopened when
  // their settings changed, closed and gone when no longer set.
  void ApplyMoreReaders();
  // Tells the server the readers' states, after every change of one.
  void PublishReaderState();
  void TellReaders(TMyWebSocketServer& server);

  TFrmMainViews FViews;
  IFrmMainParts& FParts;
  IInstanceChannel* FChannel;
  std::string FStartParam;
  std::string FCaption = "FrmMain";
  TEffectiveSettings FEffective;
  bool FClosed = false;
  std::size_t FHintReaders = 1;  // readers the tray hint was last made for
  // Opens SerialPort1, keeps it open and says how it is.
  TReaderKeeper FReader;
  // Readers 2..8, at number - 2; empty where not set. The keeper goes first.
  struct TMoreReader {
    std::unique_ptr<TSerialPort> Port;
    std::unique_ptr<TReaderKeeper> Keeper;
  };
  std::array<TMoreReader, MaxReaders - 1> FMoreReaders;
  // Who may connect, and the questions to the user about the pages that
  // may not yet.
  TOriginAsker FAsker;
};

}  // namespace mervane
