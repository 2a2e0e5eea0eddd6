#include "ui/qt/origin_question.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "tests/qt/qt_application.h"

namespace mervane {
namespace {

QMessageBox* OpenQuestion() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget);
        box && box->objectName() == QStringLiteral("OriginQuestion") && box->isVisible())
      return box;
  return nullptr;
}

TEST(OriginQuestion, AsksInItsOwnWindowAndGivesTheButtonsAnswer) {
  test::EnsureQtApplication();
  TQtOriginQuestions questions;
  std::vector<TOriginAnswer> answers;
  for (const char* button : {"BtnAllow", "BtnDeny"}) {
    questions.Ask("https://desk.example:443",
                  [&](TOriginAnswer answer) { answers.push_back(answer); });
    QMessageBox* box = OpenQuestion();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text(), QString::fromUtf8("Сайт https://desk.example запрашивает коды карт с "
                                             "этого компьютера. Разрешить?"));
    EXPECT_EQ(box->findChild<QPushButton*>("BtnAllow")->text(), QString::fromUtf8("Разрешить"));
    EXPECT_EQ(box->findChild<QPushButton*>("BtnDeny")->text(), QString::fromUtf8("Запретить"));
    // Enter, pressed by someone typing elsewhere, does not let the page in.
    EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>("BtnDeny"));
    QTest::mouseClick(box->findChild<QPushButton*>(button), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([] { return OpenQuestion() == nullptr; }, 3000));
  }
  EXPECT_EQ(answers, (std::vector<TOriginAnswer>{TOriginAnswer::Allowed, TOriginAnswer::Refused}));
}

}  // namespace
}  // namespace mervane
