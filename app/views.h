#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/reader_setting.h"
#include "websocket/admission.h"

namespace mervane {

// What the main-window logic (TFrmMain) needs of the screen. ui/qt and
// ui/win32 implement these; tests use fakes. All calls come on the main thread.

// The notification-area icon with its popup menu "Настройки", "О программе",
// separator, "Выход"; the menu's commands call TFrmMain's Act...Execute.
class ITrayView {
 public:
  virtual ~ITrayView() = default;
  virtual void SetHint(const std::string& hint) = 0;
  // A short notice from the tray that goes away by itself (a balloon, the
  // desktop's notification); a desktop without a tray writes it to standard
  // error.
  virtual void ShowNotification(const std::string& title, const std::string& text) = 0;
};

// One reader as the settings window shows and gives it back. The line-setting
// texts, Kind and Device are the texts of drop-down lists: empty when nothing
// is selected (a text that is not among the items selects nothing).
struct TReaderValues {
  // Which reader this is: 0 is stored under comport.*, n under reader<n+1>.*.
  std::size_t Slot = 0;
  std::string Device;  // a serial port, or for a PC/SC reader its name (empty: every one)
  std::string BaudRate;
  std::string DataBits;
  std::string StopBits;
  std::string Parity;
  std::string FlowControl;
  std::string Kind;    // "text", "framed" or "pcsc"
  std::string Name;    // empty: the device names it
  std::string Mifare;  // "1": a text reader's Mifare lines give their code
  std::string State;   // shown read-only
};

// The values the settings window shows and gives back.
struct TSettingsValues {
  bool Autorun = false;
  std::string WebSocketIP;
  std::string WebSocketPort;
  std::vector<std::string> Devices;  // the port names a reader's device list offers
  // What the list shows for each of Devices, in the same order: the name and
  // the device behind it ("COM3 — USB-SERIAL CH340 (1A86:7523)"). The name
  // alone where this holds fewer items.
  std::vector<std::string> DeviceTexts;
  // The PC/SC readers present, by name, offered for a reader of kind pcsc.
  std::vector<std::string> PcscReaders;
  // The readers set, reader 1 first, the others in the order of their slots.
  // Reader 1 is always there; the window adds (up to MaxReaders) and removes
  // the others.
  std::vector<TReaderValues> Readers;
  std::string WebSocketOrigins;
  std::string WebSocketDeniedOrigins;
  std::string WebSocketSameUser;  // "1": only this user's programs; "0": any account's
  std::string ServerState;        // shown read-only
  // The names of the settings the administrator set: shown read-only with
  // "задано администратором"; what the window gives back for them is ignored.
  std::vector<std::string> SetByAdmin;
  bool IsSetByAdmin(const std::string& name) const {
    for (const std::string& item : SetByAdmin)
      if (item == name) return true;
    return false;
  }
  // The reader stored in slot, or null when it is not in the list.
  TReaderValues* Reader(std::size_t slot) {
    for (TReaderValues& reader : Readers)
      if (reader.Slot == slot) return &reader;
    return nullptr;
  }
  const TReaderValues* Reader(std::size_t slot) const {
    for (const TReaderValues& reader : Readers)
      if (reader.Slot == slot) return &reader;
    return nullptr;
  }
};

// TFrmSettings: created once, kept between openings (the last page chosen
// stays chosen).
class ISettingsView {
 public:
  virtual ~ISettingsView() = default;
  virtual bool Visible() const = 0;
  virtual void BringToFront() = 0;
  // Shows the window modally with values; true when it was closed with OK,
  // values then hold what the user chose.
  virtual bool ShowModal(TSettingsValues& values) = 0;
  // While the window is open: a line or frame the reader of slot has sent,
  // as it arrived. Shown on the readers page (escaped), forgotten when the
  // window closes. A window that shows none ignores it.
  virtual void ShowReaderLine(std::size_t /*slot*/, const std::string& /*raw*/) {}
};

// TFrmAbout.
class IAboutView {
 public:
  virtual ~IAboutView() = default;
  virtual bool Visible() const = 0;
  virtual void BringToFront() = 0;
  virtual void ShowModal() = 0;
};

// The toolkit's standard error dialog: the error's text, with a way to go on
// and a way to end the program. Headless runs write to standard error and go on.
class IErrorView {
 public:
  virtual ~IErrorView() = default;
  // True when the user chose to end the program.
  virtual bool ShowError(const std::string& message) = 0;
};

// The question whether a page may read the codes (OriginQuestionText) with
// "Разрешить" and "Запретить".
// A window is shown above the others without taking the focus (the taskbar
// or the tray draws attention to it), and its buttons react only after about
// a second, so a page that keeps the user clicking cannot get an answer; a
// console writes the question to standard error and takes "allow <origin>"
// or "deny <origin>". One question is put at a time.
class IOriginQuestionView {
 public:
  virtual ~IOriginQuestionView() = default;
  // Somebody can answer now (a desktop, or a console whose input is open).
  virtual bool CanAsk() const = 0;
  // Puts the question; answered runs once on the main thread with Allowed,
  // Refused, or NoAnswer when the question was closed without an answer.
  virtual void Ask(const std::string& origin, std::function<void(TOriginAnswer)> answered) = 0;
  // Takes back the question about origin while it is still shown (its time
  // ran out); its answered then runs with NoAnswer. Nothing when not shown.
  virtual void Withdraw(const std::string& origin) = 0;
};

// The application object: its message loop ends when the main window closes.
class IApplication {
 public:
  virtual ~IApplication() = default;
  virtual void Terminate() = 0;
};

}  // namespace mervane
