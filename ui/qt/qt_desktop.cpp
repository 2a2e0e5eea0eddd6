#include "ui/qt/qt_desktop.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>

#include "app/frm_main.h"
#include "app/log.h"
#include "ui/common/console_commands.h"
#include "ui/qt/frm_about.h"
#include "ui/qt/frm_no_tray.h"
#include "ui/qt/frm_settings.h"
#include "ui/qt/origin_question.h"
#include "ui/qt/qt_main_thread.h"
#include "ui/qt/window_placement.h"

namespace mervane {

namespace {

constexpr int TrayWatchMs = 1000;

// TrayIcon1 with PopupMenu1: "Настройки", "О программе", separator, "Выход";
// a double-click on the icon opens the settings, as trays on Windows and
// Linux have it.
class TQtTray : public ITrayView {
 public:
  TQtTray() : TrayIcon1(QIcon(QStringLiteral(":/mervane-48.png"))) {
    ActSettings = PopupMenu1.addAction(QString::fromUtf8("Настройки"));
    ActAbout = PopupMenu1.addAction(QString::fromUtf8("О программе"));
    PopupMenu1.addSeparator();
    ActExit = PopupMenu1.addAction(QString::fromUtf8("Выход"));
    TrayIcon1.setContextMenu(&PopupMenu1);
    TrayIcon1.show();
  }
  void SetHint(const std::string& hint) override {
    TrayIcon1.setToolTip(QString::fromStdString(hint));
  }
  void ShowNotification(const std::string& title, const std::string& text) override {
    TrayIcon1.showMessage(QString::fromStdString(title), QString::fromStdString(text),
                          QSystemTrayIcon::Information);
    WriteStandardError(title + ": " + text + "\n");
  }

  QMenu PopupMenu1;
  QSystemTrayIcon TrayIcon1;
  QAction* ActSettings;
  QAction* ActAbout;
  QAction* ActExit;
};

// The standard error dialog: the error's text, go on or end the program.
class TQtErrors : public IErrorView {
 public:
  bool ShowError(const std::string& message) override {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(TFrmMain::ApplicationTitle),
                    QString::fromStdString(message));
    QPushButton* goOn = box.addButton(QString::fromUtf8("Продолжить"), QMessageBox::AcceptRole);
    QPushButton* end =
        box.addButton(QString::fromUtf8("Завершить программу"), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    WriteStandardError(std::string(TFrmMain::ApplicationTitle) + ": " + message + "\n");
    box.exec();
    return box.clickedButton() == end;
  }
};

}  // namespace

struct TQtDesktop::TViews {
  TQtTray Tray;
  TFrmSettings Settings;
  TFrmAbout About;
  TQtErrors Errors;
  TQtOriginQuestions Questions;
  std::unique_ptr<TFrmNoTray> NoTray;  // shown while no tray exists
  // Started at log-on, the agent can come up before the panel that holds
  // the tray, and a panel can be restarted: the window follows the tray.
  QTimer TrayWatch;
  bool TrayMissing = false;
};

std::unique_ptr<TQtDesktop> TQtDesktop::TryCreate() {
  // Only the program's name goes to Qt: the argument is the program's own,
  // not an option for the toolkit.
  static int argc = 1;
  static char name[] = "mervane";
  static char* argv[] = {name, nullptr};
  // A session whose display cannot be opened falls back to "offscreen",
  // which counts as no graphical session.
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (!chosen || !chosen[0]) setenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen", 1);
  auto application = std::make_unique<QApplication>(argc, argv);
  if (QGuiApplication::platformName() == QStringLiteral("offscreen") &&
      !(chosen && std::string(chosen) == "offscreen"))
    return nullptr;
  return std::unique_ptr<TQtDesktop>(
      new TQtDesktop(std::move(application), std::make_shared<TQtMainThread>()));
}

TQtDesktop::TQtDesktop(std::unique_ptr<QApplication> application,
                       std::shared_ptr<TQtMainThread> main)
    : TDesktopBase(main,
                   [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50); }),
      FApplication(std::move(application)),
      FMain(std::move(main)) {
  QApplication::setApplicationName(QStringLiteral("mervane"));
  // Wayland compositors find the icon through the installed mervane.desktop.
  QGuiApplication::setDesktopFileName(QStringLiteral("mervane"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/mervane-48.png")));
  // A tray program lives on with every window closed.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallMainThread(FMain);
  FViews = std::make_unique<TViews>();
  SetViews({&FViews->Tray, &FViews->Settings, &FViews->About, &FViews->Errors, &FViews->Questions});

  auto run = [this](std::function<void()> TAgentCommands::*command) {
    return [this, command] {
      if (Commands().*command) (Commands().*command)();
    };
  };
  QObject::connect(FViews->Tray.ActSettings, &QAction::triggered, run(&TAgentCommands::Settings));
  QObject::connect(FViews->Tray.ActAbout, &QAction::triggered, run(&TAgentCommands::About));
  QObject::connect(FViews->Tray.ActExit, &QAction::triggered, run(&TAgentCommands::Exit));
  QObject::connect(
      &FViews->Tray.TrayIcon1, &QSystemTrayIcon::activated,
      [settings = run(&TAgentCommands::Settings)](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) settings();
      });
  FViews->NoTray = std::make_unique<TFrmNoTray>(
      [this] { return Commands().State ? Commands().State() : TAgentState{}; });
  TFrmNoTray& window = *FViews->NoTray;
  QObject::connect(window.BtnSettings, &QPushButton::clicked, run(&TAgentCommands::Settings));
  QObject::connect(window.BtnAbout, &QPushButton::clicked, run(&TAgentCommands::About));
  QObject::connect(window.BtnExit, &QPushButton::clicked, run(&TAgentCommands::Exit));
  FViews->TrayWatch.setInterval(TrayWatchMs);
  QObject::connect(&FViews->TrayWatch, &QTimer::timeout, [this] { FollowTray(); });
}

void TQtDesktop::FollowTray() {
  const bool missing = !QSystemTrayIcon::isSystemTrayAvailable();
  if (missing == FViews->TrayMissing) return;
  FViews->TrayMissing = missing;
  TFrmNoTray& window = *FViews->NoTray;
  if (!missing) {
    // The icon docks into the tray by itself.
    window.hide();
    return;
  }
  WriteStandardError(std::string(TFrmMain::ApplicationTitle) +
                     ": no system tray on this desktop; the main window stands in for it\n");
  window.adjustSize();
  CentreOnScreen(&window);
  window.showNormal();
}

TQtDesktop::~TQtDesktop() {
  Console().ClearCommands();
  FViews.reset();
  // Workers still waiting for the main thread are let go before Qt ends.
  FMain->Shutdown();
}

void TQtDesktop::SetCommands(TAgentCommands commands) {
  TDesktopBase::SetCommands(std::move(commands));
  // For scripts (screenshots, tests): the tray menu, the settings pages and
  // the buttons of the open window.
  TConsoleCommands& console = Console();
  console.SetCommand("menu", [this] { FViews->Tray.PopupMenu1.popup(QPoint(40, 40)); });
  console.SetCommand("hidemenu", [this] { FViews->Tray.PopupMenu1.hide(); });
  console.SetCommand("ok", [this] { FViews->Settings.accept(); });
  console.SetCommand("cancel", [this] { FViews->Settings.reject(); });
  console.SetCommand("close", [this] { FViews->About.accept(); });
  for (int page = 0; page < 3; ++page)
    console.SetCommand("page" + std::to_string(page + 1),
                       [this, page] { FViews->Settings.ShowPage(page); });
}

void TQtDesktop::Run() {
  if (FTerminated) return;
  FollowTray();
  FViews->TrayWatch.start();
  QApplication::exec();
}

void TQtDesktop::Terminate() {
  FTerminated = true;
  Console().CancelWaits();
  // Closes the modal windows that may be open, so their loops end too.
  FViews->Settings.reject();
  FViews->About.reject();
  FViews->TrayWatch.stop();
  FViews->NoTray->hide();
  QCoreApplication::quit();
}

}  // namespace mervane
