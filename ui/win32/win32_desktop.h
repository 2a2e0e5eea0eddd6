#pragma once

#include <windows.h>

#include <memory>

#include "app/startup.h"
#include "ui/common/desktop_base.h"
#include "ui/win32/error_dialog.h"
#include "ui/win32/origin_question.h"

namespace mervane {

class TFrmAbout;
class TFrmSettings;
class TWin32MainThread;
class TWin32TrayIcon;

// The Windows desktop: the hidden main window (the one later copies reach,
// owner of the tray icon), the settings and About windows, the error dialog
// and the message loop with its main-thread dispatcher. The views and the
// menu's commands are kept by the base all desktops share; a GUI program has
// no standard input, so no commands are read from it.
class TWin32Desktop : public TDesktopBase {
 public:
  TWin32Desktop();
  ~TWin32Desktop() override;
  TWin32Desktop(const TWin32Desktop&) = delete;
  TWin32Desktop& operator=(const TWin32Desktop&) = delete;

  void Run() override;
  void Terminate() override;

  HWND MainWindow() const { return FWindow; }
  TFrmSettings& SettingsWindow() { return *FSettings; }

 private:
  // main is made before the base, which keeps it for its calls.
  explicit TWin32Desktop(std::shared_ptr<TWin32MainThread> main);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void RunCommand(const std::function<void()>& command);

  std::shared_ptr<TWin32MainThread> FMain;
  HWND FWindow = nullptr;
  std::unique_ptr<TWin32TrayIcon> FTray;
  std::unique_ptr<TFrmSettings> FSettings;
  std::unique_ptr<TFrmAbout> FAbout;
  TWin32ErrorView FErrors;
  TWin32OriginQuestions FQuestions;
  bool FTerminated = false;
};

}  // namespace mervane
