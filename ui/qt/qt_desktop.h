#pragma once

#include <memory>

#include "ui/common/desktop_base.h"

class QApplication;
class QAction;
class QMenu;
class QSystemTrayIcon;

namespace mervane {

class TFrmAbout;
class TFrmSettings;
class TQtMainThread;

// The Linux desktop: the tray icon with its popup menu, the settings and About
// windows and the error dialog, over Qt 6 Widgets. Where no tray exists (a
// bare X server, GNOME without an AppIndicator extension), a small main window
// with the menu's commands as buttons stands in for it. For scripts the
// menu's commands can also be given on standard input, as in a run without a
// graphical session (plus "menu", which pops the tray menu up at the screen's
// corner, "page1" to "page3", "ok", "cancel" and "close" for the open window).
class TQtDesktop : public TDesktopBase {
 public:
  // Answers null when the Qt platform cannot start on this session.
  static std::unique_ptr<TQtDesktop> TryCreate();
  ~TQtDesktop() override;

  void SetCommands(TAgentCommands commands) override;
  void Run() override;
  void Terminate() override;

 private:
  TQtDesktop(std::unique_ptr<QApplication> application, std::shared_ptr<TQtMainThread> main);
  // Shows the main window while no tray exists, hides it once one does.
  void FollowTray();
  struct TViews;

  std::unique_ptr<QApplication> FApplication;
  std::shared_ptr<TQtMainThread> FMain;
  std::unique_ptr<TViews> FViews;
  bool FTerminated = false;
};

}  // namespace mervane
