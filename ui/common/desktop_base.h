#pragma once

#include <functional>
#include <memory>

#include "app/startup.h"

namespace mervane {

class IMainThread;
class TConsoleCommands;

// What the console and Qt desktops do alike: they hand out their views, keep
// the tray menu's commands, take the same commands from standard input, and
// queue calls on their main thread from any thread. A desktop builds its
// views and names them with SetViews; the message loop stays its own.
class TDesktopBase : public IDesktop {
 public:
  ~TDesktopBase() override;

  ITrayView& Tray() override { return *FViews.Tray; }
  ISettingsView& Settings() override { return *FViews.Settings; }
  IAboutView& About() override { return *FViews.About; }
  IErrorView& Errors() override { return *FViews.Errors; }
  IOriginQuestionView* Questions() override { return FViews.Questions; }
  void SetCommands(TAgentCommands commands) override;

  // Queues a call on the main thread; from any thread.
  void Post(std::function<void()> call);
  // Main thread: the Exit command, when one is set.
  void RunExit() {
    if (FCommands.Exit) FCommands.Exit();
  }
  // Reads commands from standard input from now on.
  void StartConsole();

 protected:
  // The views, owned by the desktop that names them; they outlive its use of
  // this base.
  struct TViews {
    ITrayView* Tray = nullptr;
    ISettingsView* Settings = nullptr;
    IAboutView* About = nullptr;
    IErrorView* Errors = nullptr;
    IOriginQuestionView* Questions = nullptr;
  };

  // main: the desktop's main thread, owned and installed by it; pump runs its calls for
  // a short while (a console window's nested wait).
  TDesktopBase(std::shared_ptr<IMainThread> main, std::function<void()> pump);

  void SetViews(TViews views) { FViews = views; }
  TConsoleCommands& Console() { return *FConsole; }
  const TAgentCommands& Commands() const { return FCommands; }

 private:
  // Owned by the desktop: Qt's must go before the application object does.
  std::weak_ptr<IMainThread> FMainThread;
  std::shared_ptr<TConsoleCommands> FConsole;
  TViews FViews;
  TAgentCommands FCommands;
};

}  // namespace mervane
