/*
 * Builds the About window in code and shows it as a modal dialogue. The constructor lays out the
 * labels, lets FormCreate fill in their texts and then fixes the size from the finished content.
 * The window can be shown again after closing, as its texts are set once and kept.
 */
#include "ui/qt/frm_about.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/app_version.h"
#include "app/frm_main.h"
#include "app/log.h"
#include "ui/qt/window_placement.h"

namespace mervane {

TFrmAbout::TFrmAbout() {
  Label1 = new QLabel(this);
  Label1->setMinimumHeight(30);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont title = Label1->font();
  title.setBold(true);
  title.setPixelSize(21);
  Label1->setFont(title);

  Label2 = new QLabel(this);
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  Label3 = new QLabel(this);
  Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label3->setWordWrap(true);

  auto* logPath =
      new QLabel(QString::fromUtf8("Журнал: ") + QString::fromStdString(LogFilePathText()), this);
  logPath->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  logPath->setWordWrap(true);
  // Lets the user copy the path of the log with the mouse.
  logPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* Button1 = new QPushButton(QString::fromUtf8("Закрыть"), this);
  Button1->setMinimumSize(75, 25);
  // Enter closes the window too.
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 2, 2);
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(10, 10, 10, 10);
  window->setSpacing(0);
  window->addWidget(Label1);
  window->addWidget(Label2);
  window->addSpacing(40);
  window->addWidget(Label3);
  window->addSpacing(10);
  window->addWidget(logPath);
  window->addStretch(1);
  window->addLayout(buttons);
  // The texts must be in place before the size is measured, or the hint would be that of empty
  // labels. A hint of 500 by 250 gives 500 by 277.
  FormCreate();
  // Not resizable; at least the size it was drawn with, larger with larger text.
  setFixedSize(sizeHint().expandedTo(QSize(431, 277)));
}

void TFrmAbout::FormCreate() {
  const QString title = QString::fromUtf8(TFrmMain::ApplicationTitle);
  setWindowTitle(title + QString::fromUtf8(" - О программе"));
  Label1->setText(title);
  Label2->setText(QString::fromUtf8("Версия: ") + QString::fromStdString(AppVersion()));
  Label3->setText(QString::fromUtf8(
      "Программа предназначена для связи системы \"Тэрна\" с подключенным к COM-порту "
      "оборудованием"));
}

void TFrmAbout::BringToFront() {
  raise();
  activateWindow();
}

void TFrmAbout::ShowModal() {
  CentreOnScreen(this);
  // Blocks in a nested event loop until the dialogue is closed, so queued events still run
  // meanwhile.
  exec();
}

}  // namespace mervane
