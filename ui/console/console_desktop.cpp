/*
 * Stands in for the windows with text: views print to standard output or standard error, and
 * answers come as lines through the shared TConsoleCommands. The settings view reads its lines
 * itself while its dialogue runs; the question view registers commands and returns, so its answers
 * arrive later. The desktop owns the views and the main-thread queue, and the views keep
 * references to the console held by the base class. Hence the views are built after the base and
 * must go before it.
 */
#include "ui/console/console_desktop.h"

#include <iostream>
#include <map>
#include <span>

#include "app/app_texts.h"
#include "app/app_version.h"
#include "app/frm_main.h"
#include "app/log.h"
#include "app/settings_check.h"
#include "app/settings_table.h"
#include "base/ascii_case.h"
#include "ui/common/console_commands.h"
#include "websocket/origin_list.h"

namespace mervane {

namespace {

class TConsoleTray : public ITrayView {
 public:
  void SetHint(const std::string& hint) override { Hint = hint; }
  void ShowNotification(const std::string& title, const std::string& text) override {
    // Whole, in order with the log's lines, and never waited for.
    WriteStandardError(title + ": " + text + "\n");
  }
  // Kept without being printed.
  std::string Hint;
};

class TConsoleErrors : public IErrorView {
 public:
  // Reports and returns at once, with false for any message; nobody is asked.
  bool ShowError(const std::string& message) override {
    WriteStandardError(std::string(TFrmMain::ApplicationTitle) + ": " + message + "\n");
    return false;
  }
};

class TConsoleAbout : public IAboutView {
 public:
  // ShowModal prints and returns, so there is no time during which this window counts as open.
  bool Visible() const override { return false; }
  void BringToFront() override {}
  void ShowModal() override {
    std::cout << TFrmMain::ApplicationTitle << " - О программе\n"
              << TFrmMain::ApplicationTitle << "\n"
              << "Версия: " << AppVersion() << "\n"
              << "Программа предназначена для связи системы \"Тэрна\" с подключенным к "
                 "COM-порту оборудованием\n"
              << "Журнал: " << LogFilePathText() << std::endl;
  }
};

// Returns the item's own spelling, not the typed one: with "Even" in the list, "even" gives
// "Even". A text that matches no item gives an empty string.
std::string Listed(const std::string& text, std::span<const char* const> items) {
  for (const char* item : items)
    if (SameIgnoringAsciiCase(text, item)) return item;
  return {};  // a drop-down list picks only its items
}

// The settings window as a dialogue: it prints what it shows, then takes
// name=value lines until "ok" or "cancel".
class TConsoleSettings : public ISettingsView {
 public:
  explicit TConsoleSettings(TConsoleCommands& console) : FConsole(console) {}
  bool Visible() const override { return FOpen; }
  void BringToFront() override {}
  // Edits go into a copy, and the caller's values change only after "ok". "cancel" and the end of
  // input both leave them untouched and return false.
  bool ShowModal(TSettingsValues& values) override {
    // Set for the whole dialogue, so that a call run while ReadLine waits finds the window
    // visible.
    FOpen = true;
    Print(values);
    TSettingsValues chosen = values;
    bool ok = false;
    std::string line;
    while (FConsole.ReadLine(line)) {
      if (line == "ok" || line == "cancel") {
        ok = line == "ok";
        break;
      }
      if (!Apply(line, chosen))
        WriteStandardError("Settings: expected name=value, \"ok\" or \"cancel\", got: " + line +
                           "\n");
    }
    FOpen = false;
    // Reached after "ok", "cancel" and the end of input alike, so the reading of answers is closed
    // on each way out.
    FConsole.FinishAnswers();
    if (ok) values = chosen;
    std::cout << (ok ? "settings: ok" : "settings: cancel") << std::endl;
    return ok;
  }

 private:
  static void Print(const TSettingsValues& v) {
    std::cout << TFrmMain::ApplicationTitle << " - Настройки\n"
              << "autorun=" << (v.Autorun ? 1 : 0) << "\n";
    // A setting for which these values hold no field gives null and is left out of the list.
    for (const TSettingInfo& setting : AllSettings())
      if (const std::string* value = FieldOf(v, setting))
        std::cout << setting.Name << "=" << *value << "\n";
    if (!v.SetByAdmin.empty()) {
      std::cout << SetByAdminText << ":";
      // The first name follows a space and later ones a comma: two names a and b print as ": a,
      // b".
      for (std::size_t i = 0; i < v.SetByAdmin.size(); ++i)
        std::cout << (i ? ", " : " ") << v.SetByAdmin[i];
      std::cout << "\n";
    }
    // Shown only, never set: not stored settings.
    std::cout << "websocket.state=" << v.ServerState << "\n";
    for (const TReaderValues& reader : v.Readers)
      std::cout << SlotSettingName(reader.Slot, "state") << "=" << reader.State << "\n";
    std::cout << "comport.devices=";
    for (std::size_t i = 0; i < v.Devices.size(); ++i) std::cout << (i ? "," : "") << v.Devices[i];
    std::cout << "\n"
              << "settings: name=value lines, then ok or cancel" << std::endl;
  }

  // False means that the line was not understood: no "=" or an unknown name. A locked or refused
  // value returns true, because its own message has been written and the general hint would only
  // confuse.
  static bool Apply(const std::string& line, TSettingsValues& v) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    // The split is at the first "=", so a value may contain more of them: "a=b=c" gives the name
    // "a" and the value "b=c".
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "autorun") {
      // Just "1" turns it on; any other text, the empty one included, turns it off without a
      // message.
      v.Autorun = value == "1";
      return true;
    }
    const TSettingInfo* setting = FindSetting(name);
    if (!setting) return false;
    // Checked before the value is judged, so a locked setting is reported as locked even when the
    // value typed is also wrong.
    if (v.IsSetByAdmin(name)) {
      WriteStandardError("Settings: " + name + " " + SetByAdminText + ", not changed\n");
      return true;
    }
    // Refused as the windows refuse it at OK: the value stays as it was.
    const std::string problem = SettingValueProblem(*setting, value);
    if (!problem.empty()) {
      WriteStandardError("Settings: " + name + ": «" + value + "» — " + problem +
                         ", not changed\n");
      return true;
    }
    // A console may name any device path; a line setting is stored as its
    // list spells it.
    // A reader not listed yet is added by its first setting.
    if (setting->ReaderField) AddReader(v, setting->Reader);
    *FieldOf(v, *setting) =
        setting->Shown == TSettingShown::Choices ? Listed(value, setting->Choices) : value;
    return true;
  }

  TConsoleCommands& FConsole;
  bool FOpen = false;
};

// The question on standard error, answered by "allow <origin>" or
// "deny <origin>" on standard input. Without standard input (a service whose
// input is closed) nobody can answer.
class TConsoleQuestions : public IOriginQuestionView {
 public:
  explicit TConsoleQuestions(TConsoleCommands& console) : FConsole(console) {
    // The callback holds this object's address, which is why the destructor takes it away again.
    FConsole.OnInputEnded = [this] {
      // Nobody can answer the questions still open.
      auto open = std::move(FOpen);
      // The open questions were moved to a local map first, so a callback that asks or withdraws a
      // question does not disturb the loop. A moved-from map has no promised content, hence the
      // clear.
      FOpen.clear();
      for (auto& [origin, answered] : open) answered(TOriginAnswer::NoAnswer);
    };
  }
  ~TConsoleQuestions() override { FConsole.OnInputEnded = nullptr; }
  bool CanAsk() const override { return !FConsole.InputEnded(); }
  void Ask(const std::string& origin, std::function<void(TOriginAnswer)> answered) override {
    // The question is stored under the full origin, while the text printed below uses the short
    // form; Answer accepts either.
    FOpen[origin] = std::move(answered);
    FConsole.SetArgumentCommand("allow", [this](const std::string& o) { Answer(o, true); });
    FConsole.SetArgumentCommand("deny", [this](const std::string& o) { Answer(o, false); });
    const std::string shown = ShortOrigin(origin);
    WriteStandardError(OriginQuestionText(shown) + " (allow " + shown + " / deny " + shown + ")\n");
  }
  void Withdraw(const std::string& origin) override {
    auto found = FOpen.find(origin);
    if (found == FOpen.end()) return;
    // Taken out of the map before it is called, so the callback may ask about the same origin
    // again.
    auto answered = std::move(found->second);
    FOpen.erase(found);
    WriteStandardError("The question about " + ShortOrigin(origin) +
                       " was not answered in time and is closed\n");
    answered(TOriginAnswer::NoAnswer);
  }

 private:
  void Answer(const std::string& typed, bool allowed) {
    // The origin as typed: written as the question wrote it, or shorter
    // ("https://a.example" for "https://a.example:443").
    auto found = FOpen.find(typed);
    // The exact text is tried first, then its normalised form, which is how the short origin from
    // the printed question finds its full key.
    if (found == FOpen.end()) found = FOpen.find(NormalizeOrigin(typed));
    if (found == FOpen.end()) {
      WriteStandardError("No question about " + typed + " is open\n");
      return;
    }
    // As in Withdraw, the entry is gone before the callback runs, so a second answer to the same
    // question finds nothing open.
    auto answered = std::move(found->second);
    FOpen.erase(found);
    answered(allowed ? TOriginAnswer::Allowed : TOriginAnswer::Refused);
  }

  TConsoleCommands& FConsole;
  std::map<std::string, std::function<void(TOriginAnswer)>> FOpen;
};

}  // namespace

// Settings and Questions keep a reference to the console, so this struct must be destroyed while
// the base class still holds it. As a member of the derived class it is.
struct TConsoleDesktop::TViews {
  explicit TViews(TConsoleCommands& console) : Settings(console), Questions(console) {}
  TConsoleTray Tray;
  TConsoleSettings Settings;
  TConsoleAbout About;
  TConsoleErrors Errors;
  TConsoleQuestions Questions;
};

// The queue is made before delegating, because the base class is initialised ahead of FMain and
// both need the same object.
TConsoleDesktop::TConsoleDesktop() : TConsoleDesktop(std::make_shared<THeadlessMainThread>()) {}

TConsoleDesktop::TConsoleDesktop(std::shared_ptr<THeadlessMainThread> main)
    : TDesktopBase(main,
                   [weak = std::weak_ptr<THeadlessMainThread>(main)] {
                     // Each pump runs the queue for 50 ms. The weak pointer keeps the console from
                     // prolonging the queue's life.
                     if (auto m = weak.lock()) m->ProcessEventsFor(std::chrono::milliseconds(50));
                   }),
      FMain(std::move(main)) {
  // Without windows, standard error is where the user looks.
  SetLogMirror(true);
  InstallMainThread(FMain);
  // Needs the console made by the base class. SetViews then stores plain pointers into this
  // object, so FViews must not be replaced without naming the views again.
  FViews = std::make_unique<TViews>(Console());
  SetViews({&FViews->Tray, &FViews->Settings, &FViews->About, &FViews->Errors, &FViews->Questions});
}

TConsoleDesktop::~TConsoleDesktop() {
  // Done before FViews is destroyed, since the "allow" and "deny" commands point into the question
  // view. The base destructor would clear them too late for that.
  Console().ClearCommands();
}

void TConsoleDesktop::Run() {
  FMain->Run();
}

void TConsoleDesktop::Terminate() {
  // Waits are cancelled before quitting: a settings dialogue waiting in ReadLine runs inside a
  // call of the main thread, and Run cannot return until that call ends.
  Console().CancelWaits();
  FMain->Quit();
}

}  // namespace mervane
