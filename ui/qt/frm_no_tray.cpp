/*
 * Shows the agent's state in a small window that polls a callback by timer. The constructor builds
 * the rows and buttons but reads nothing; showing the window reads the state and starts the timer,
 * and hiding it stops the timer. The buttons are left unconnected here, for the owner to wire up.
 */
#include "ui/qt/frm_no_tray.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "app/app_version.h"
#include "app/frm_main.h"

namespace mervane {

namespace {

constexpr int RefreshMs = 1000;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;

QLabel* CreateValue(QWidget* parent) {
  auto* label = new QLabel(parent);
  // The values can be selected and copied with mouse or keyboard.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QPushButton* CreateButton(const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setMinimumSize(ButtonWidth, ButtonHeight);
  return button;
}

}  // namespace

TFrmNoTray::TFrmNoTray(std::function<TAgentState()> state) : FState(std::move(state)) {
  setWindowTitle(QString::fromUtf8(TFrmMain::ApplicationTitle));

  auto* title = new QLabel(QString::fromUtf8(TFrmMain::ApplicationTitle), this);
  QFont big = title->font();
  big.setBold(true);
  big.setPixelSize(21);
  title->setFont(big);
  auto* version =
      new QLabel(QString::fromUtf8("Версия: ") + QString::fromStdString(AppVersion()), this);

  LblServer = CreateValue(this);
  LblReader = CreateValue(this);
  LblLog = CreateValue(this);
  LblLog->setWordWrap(true);
  // The layout is kept as a member because Refresh hides and shows the log's row through it.
  auto* values = FValues = new QFormLayout;
  values->setLabelAlignment(Qt::AlignLeft);
  values->addRow(QString::fromUtf8("Веб-сокет: "), LblServer);
  values->addRow(QString::fromUtf8("Считыватель: "), LblReader);
  values->addRow(QString::fromUtf8("Журнал: "), LblLog);
  // Hidden until a refresh brings a text for it.
  values->setRowVisible(LblLog, false);

  BtnSettings = CreateButton("Настройки", this);
  BtnAbout = CreateButton("О программе", this);
  BtnExit = CreateButton("Выход", this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BtnSettings);
  buttons->addWidget(BtnAbout);
  buttons->addStretch(1);
  buttons->addWidget(BtnExit);

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(12, 10, 12, 10);
  window->addWidget(title);
  window->addWidget(version);
  window->addSpacing(8);
  window->addLayout(values);
  window->addSpacing(8);
  window->addStretch(1);
  window->addLayout(buttons);
  setMinimumWidth(360);

  // Sets the interval without starting the timer; showEvent does that.
  FRefresh.setInterval(RefreshMs);
  connect(&FRefresh, &QTimer::timeout, this, [this] { Refresh(); });
}

void TFrmNoTray::Refresh() {
  // Without a callback the labels stay empty.
  if (!FState) return;
  TAgentState state = FState();
  LblServer->setText(QString::fromStdString(state.Server));
  LblReader->setText(QString::fromStdString(state.Reader));
  LblLog->setText(QString::fromStdString(state.Log));
  // Hides the row's caption along with its value, so no lone "Журнал:" remains when there is
  // nothing to report.
  FValues->setRowVisible(LblLog, !state.Log.empty());
}

void TFrmNoTray::closeEvent(QCloseEvent* event) {
  // An accepted event would hide the window, so it is refused before minimising.
  event->ignore();
  showMinimized();
}

void TFrmNoTray::showEvent(QShowEvent* event) {
  // Read at once, or the window would show old values until the first tick a second later.
  Refresh();
  FRefresh.start();
  QWidget::showEvent(event);
}

void TFrmNoTray::hideEvent(QHideEvent* event) {
  FRefresh.stop();
  QWidget::hideEvent(event);
}

}  // namespace mervane
