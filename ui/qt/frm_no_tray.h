#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/startup.h"

class QFormLayout;
class QLabel;
class QPushButton;

namespace mervane {

// The small main window shown where the desktop has no tray (GNOME without an
// AppIndicator extension, a bare window manager): the program's name, where
// clients connect, the reader's state, the log's trouble while it has one
// (the tray's notice cannot be seen here), and the tray menu's commands as
// buttons, so the agent can always be reached and stopped.
class TFrmNoTray : public QWidget {
 public:
  explicit TFrmNoTray(std::function<TAgentState()> state);

  QPushButton* BtnSettings;
  QPushButton* BtnAbout;
  QPushButton* BtnExit;

  // Reads the agent's state again; also done every second while shown.
  void Refresh();

 protected:
  // Closing from the title bar would leave nothing to reach the agent by:
  // the window is minimised instead; "Выход" ends the program.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<TAgentState()> FState;
  QLabel* LblServer;
  QLabel* LblReader;
  QLabel* LblLog;
  QFormLayout* FValues;
  QTimer FRefresh;
};

}  // namespace mervane
