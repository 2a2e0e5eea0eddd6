#pragma once

#include <memory>

#include "threads/headless_main_thread.h"
#include "ui/common/desktop_base.h"

namespace mervane {

// The desktop of a run without a graphical session: no tray and no windows,
// and everything else as usual. Its main thread is a plain queue. An error
// goes to standard error and the program goes on; the tray menu's commands
// come from standard input ("settings", "about", "exit"), and the settings
// window is a dialogue on standard input and output.
class TConsoleDesktop : public TDesktopBase {
 public:
  // Installs its main thread; the constructing thread becomes the main thread.
  TConsoleDesktop();
  ~TConsoleDesktop() override;

  void Run() override;
  void Terminate() override;

 private:
  explicit TConsoleDesktop(std::shared_ptr<THeadlessMainThread> main);
  struct TViews;
  std::shared_ptr<THeadlessMainThread> FMain;
  std::unique_ptr<TViews> FViews;
};

}  // namespace mervane
