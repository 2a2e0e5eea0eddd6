#pragma once

#include <functional>
#include <memory>

#include "app/startup.h"
#include "threads/headless_main_thread.h"

namespace mervane {

class TConsoleCommands;

// The desktop of a run without a graphical session: no tray and no windows,
// and everything else as usual. Its main thread is a plain queue. An error
// goes to standard error and the program goes on; the tray menu's commands
// come from standard input ("settings", "about", "exit"), and the settings
// window is a dialogue on standard input and output.
class TConsoleDesktop : public IDesktop {
 public:
  // Installs its main thread; the constructing thread becomes the main thread.
  TConsoleDesktop();
  ~TConsoleDesktop() override;

  ITrayView& Tray() override;
  ISettingsView& Settings() override;
  IAboutView& About() override;
  IErrorView& Errors() override;
  IOriginQuestionView* Questions() override;
  void SetCommands(TAgentCommands commands) override;
  void Run() override;
  void Terminate() override;

  // Queues a call on the main thread; from any thread.
  void Post(std::function<void()> call);
  // Main thread: the Exit command, when one is set.
  void RunExit() {
    if (FCommands.Exit) FCommands.Exit();
  }
  // Reads commands from standard input from now on.
  void StartConsole();

 private:
  struct TViews;
  std::shared_ptr<THeadlessMainThread> FMain;
  std::shared_ptr<TConsoleCommands> FConsole;
  std::unique_ptr<TViews> FViews;
  TAgentCommands FCommands;
};

}  // namespace mervane
