#include "ui/qt/origin_question.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/app_texts.h"
#include "app/frm_main.h"
#include "websocket/origin_list.h"

namespace mervane {

namespace {

// Keeps the question's buttons off for a moment whenever the user may have
// arrived at it without meaning to answer: it is shown, it becomes the active
// window, or the pointer comes back over it. A page that keeps the user
// clicking, or typing, must not have a press that was meant for something
// else land on "Разрешить".
class TAnswerDelay : public QObject {
 public:
  TAnswerDelay(QWidget* window, std::vector<QPushButton*> buttons, QPushButton* safe, int delayMs)
      : QObject(window), FButtons(std::move(buttons)), FSafe(safe) {
    FTimer.setSingleShot(true);
    FTimer.setInterval(delayMs);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Enable(); });
    window->installEventFilter(this);
    Restart();
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::WindowActivate:
      case QEvent::Enter:
        Restart();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Restart() {
    for (QPushButton* button : FButtons) button->setEnabled(false);
    FTimer.start();
  }
  void Enable() {
    for (QPushButton* button : FButtons) button->setEnabled(true);
    // Disabled, none could hold the focus: the safe answer takes it back.
    FSafe->setFocus();
  }

  std::vector<QPushButton*> FButtons;
  QPushButton* FSafe;
  QTimer FTimer;
};

}  // namespace

TQtOriginQuestions::~TQtOriginQuestions() {
  delete FShown.data();
}

void TQtOriginQuestions::Ask(const std::string& origin,
                             std::function<void(TOriginAnswer)> answered) {
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(TFrmMain::ApplicationTitle),
                              QString::fromStdString(OriginQuestionText(ShortOrigin(origin))));
  box->setObjectName(QStringLiteral("OriginQuestion"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // It comes unasked, while the user works in another program: above it, but
  // a key typed there must never answer it.
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setAttribute(Qt::WA_ShowWithoutActivating);
  QPushButton* allow = box->addButton(QString::fromUtf8(AllowCaption), QMessageBox::YesRole);
  QPushButton* deny = box->addButton(QString::fromUtf8(DenyCaption), QMessageBox::NoRole);
  allow->setObjectName(QStringLiteral("BtnAllow"));
  deny->setObjectName(QStringLiteral("BtnDeny"));
  box->setDefaultButton(deny);
  // Owned by the box; the buttons are off from the start.
  new TAnswerDelay(box, {allow, deny}, deny, AnswerDelayMs);
  // Only a click answers: the close box, Esc or a withdrawal answer nothing
  // (the message box would take its close as the "Запретить" button).
  // (buttonClicked comes before finished; a close sets no button this way).
  auto clicked = std::make_shared<TOriginAnswer>(TOriginAnswer::NoAnswer);
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [clicked, allow, deny](QAbstractButton* button) {
                     if (button == allow) *clicked = TOriginAnswer::Allowed;
                     if (button == deny) *clicked = TOriginAnswer::Refused;
                   });
  QObject::connect(box, &QMessageBox::finished, box,
                   [clicked, answered = std::move(answered)](int) { answered(*clicked); });
  FShown = box;
  FShownOrigin = origin;
  box->show();
  box->raise();
  // The taskbar (or the window manager) draws the user's eye to it.
  QApplication::alert(box);
}

void TQtOriginQuestions::Withdraw(const std::string& origin) {
  if (FShown.isNull() || origin != FShownOrigin) return;
  FShown->done(QDialog::Rejected);
}

}  // namespace mervane
