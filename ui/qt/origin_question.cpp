#include "ui/qt/origin_question.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/frm_main.h"
#include "websocket/origin_list.h"

namespace mervane {

TQtOriginQuestions::~TQtOriginQuestions() {
  for (const QPointer<QMessageBox>& box : FOpen) delete box.data();
}

void TQtOriginQuestions::Ask(const std::string& origin,
                             std::function<void(TOriginAnswer)> answered) {
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(TFrmMain::ApplicationTitle),
                              QString::fromStdString("Сайт " + ShortOrigin(origin) +
                                                     " запрашивает коды карт с этого компьютера. "
                                                     "Разрешить?"));
  box->setObjectName(QStringLiteral("OriginQuestion"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // It comes unasked, while the user works in another program: above it.
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  QPushButton* allow = box->addButton(QString::fromUtf8("Разрешить"), QMessageBox::YesRole);
  QPushButton* deny = box->addButton(QString::fromUtf8("Запретить"), QMessageBox::NoRole);
  allow->setObjectName(QStringLiteral("BtnAllow"));
  deny->setObjectName(QStringLiteral("BtnDeny"));
  // A key pressed while typing elsewhere must not let a page in.
  box->setDefaultButton(deny);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, allow, deny, answered = std::move(answered)](int) {
                     QAbstractButton* clicked = box->clickedButton();
                     answered(clicked == allow  ? TOriginAnswer::Allowed
                              : clicked == deny ? TOriginAnswer::Refused
                                                : TOriginAnswer::NoAnswer);
                   });
  std::erase_if(FOpen, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
  FOpen.emplace_back(box);
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace mervane
