#include "ui/qt/origin_question.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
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
    questions.Ask("https://desk.example", [&](TOriginAnswer answer) { answers.push_back(answer); });
    QMessageBox* box = OpenQuestion();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text(), QString::fromUtf8("Сайт https://desk.example запрашивает коды карт с "
                                             "этого компьютера. Разрешить?"));
    EXPECT_EQ(box->findChild<QPushButton*>("BtnAllow")->text(), QString::fromUtf8("Разрешить"));
    EXPECT_EQ(box->findChild<QPushButton*>("BtnDeny")->text(), QString::fromUtf8("Запретить"));
    // Enter, pressed by someone typing elsewhere, does not let the page in.
    EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>("BtnDeny"));
    QPushButton* pressed = box->findChild<QPushButton*>(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed->isEnabled(); }, 3000));
    QTest::mouseClick(pressed, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([] { return OpenQuestion() == nullptr; }, 3000));
  }
  EXPECT_EQ(answers, (std::vector<TOriginAnswer>{TOriginAnswer::Allowed, TOriginAnswer::Refused}));
}

TEST(OriginQuestion, KeepsTheFocusWhereItIsAndItsButtonsWaitASecond) {
  test::EnsureQtApplication();
  // The window the user types in.
  QLineEdit typing;
  typing.show();
  typing.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&typing));

  TQtOriginQuestions questions;
  std::vector<TOriginAnswer> answers;
  QElapsedTimer shown;
  shown.start();
  questions.Ask("https://click.example", [&](TOriginAnswer answer) { answers.push_back(answer); });
  QMessageBox* box = OpenQuestion();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  QTest::qWait(100);
  EXPECT_EQ(QApplication::activeWindow(), &typing) << "the question took the focus";
  EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);

  // A click that lands at once does nothing; so do Enter and Esc.
  auto* allow = box->findChild<QPushButton*>("BtnAllow");
  QTest::mouseClick(allow, Qt::LeftButton);
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClick(box, Qt::Key_Escape);
  QTest::qWait(50);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(OpenQuestion(), box);
  ASSERT_TRUE(QTest::qWaitFor([&] { return allow->isEnabled(); }, 3000));
  EXPECT_GE(shown.elapsed(), TQtOriginQuestions::AnswerDelayMs - 50);

  // Taken back when its time ran out: no answer, and the window goes.
  questions.Withdraw("https://click.example");
  EXPECT_TRUE(QTest::qWaitFor([] { return OpenQuestion() == nullptr; }, 3000));
  EXPECT_EQ(answers, (std::vector<TOriginAnswer>{TOriginAnswer::NoAnswer}));
}

}  // namespace
}  // namespace mervane
