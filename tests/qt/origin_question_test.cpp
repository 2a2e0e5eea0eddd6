/*
 * Checks the window that asks whether a site may have card codes: its texts, the answer given to
 * the callback and the delay before its buttons work. Each test asks through TQtOriginQuestions,
 * finds the box with OpenQuestion and waits for a button to be enabled before a click can count.
 * The callbacks append to answers, so an empty vector means that nothing has been answered yet. A
 * question ends by a button or by Withdraw, and the test then waits for the window to go.
 */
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

// Searches the top-level widgets, as the test is given no pointer to the box. A hidden box does
// not count, so null means that no question is on the screen.
QMessageBox* OpenQuestion() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget);
        box && box->objectName() == QStringLiteral("OriginQuestion") && box->isVisible())
      return box;
  return nullptr;
}

// Both rounds use the same object and the same site, so an answered question must leave room for
// asking again.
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
    // The buttons start disabled, and a click before this would be lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed->isEnabled(); }, 3000));
    QTest::mouseClick(pressed, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([] { return OpenQuestion() == nullptr; }, 3000));
  }
  EXPECT_EQ(answers, (std::vector<TOriginAnswer>{TOriginAnswer::Allowed, TOriginAnswer::Refused}));
}

// The question must appear on top without taking the keyboard from the window in use, and must
// ignore input that was meant for that window.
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
  // Started before Ask, so the measured time includes the whole delay; the lower bound below
  // allows 50 ms for timer inaccuracy.
  shown.start();
  questions.Ask("https://click.example", [&](TOriginAnswer answer) { answers.push_back(answer); });
  QMessageBox* box = OpenQuestion();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  // Time for a wrong change of focus to happen; checked at once, the test could pass too early.
  QTest::qWait(100);
  EXPECT_EQ(QApplication::activeWindow(), &typing) << "the question took the focus";
  EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);

  // A click that lands at once does nothing; so do Enter and Esc.
  auto* allow = box->findChild<QPushButton*>("BtnAllow");
  QTest::mouseClick(allow, Qt::LeftButton);
  // Sent straight to the box, which does not have the focus, to show that the keys are ignored by
  // the box itself.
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
  // Withdrawing still calls the callback, once, with NoAnswer, so whoever asked learns that the
  // question is over.
  EXPECT_EQ(answers, (std::vector<TOriginAnswer>{TOriginAnswer::NoAnswer}));
}

// The buttons wait again whenever the user may have come to the question
// without meaning to answer it: it is activated, or the pointer comes back.
TEST(OriginQuestion, ItsButtonsWaitAgainWhenItIsActivatedOrThePointerComesBack) {
  test::EnsureQtApplication();
  QLineEdit typing;
  // Kept in the corner, away from the box moved to 400, 300 below, so that the pointer can be over
  // one without being over the other.
  typing.setGeometry(0, 0, 200, 40);
  typing.show();
  typing.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&typing));
  TQtOriginQuestions questions;
  std::vector<TOriginAnswer> answers;
  questions.Ask("https://again.example", [&](TOriginAnswer answer) { answers.push_back(answer); });
  QMessageBox* box = OpenQuestion();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  box->move(400, 300);
  auto* allow = box->findChild<QPushButton*>("BtnAllow");
  auto* deny = box->findChild<QPushButton*>("BtnDeny");
  // Checks one new wait from its start: both buttons off, a click at once without effect, then
  // both on. The clock starts after the caller has noticed the change, so the time measured may
  // fall a little short of the delay; hence the 100 ms of slack.
  const auto waitsASecondAgain = [&](const char* what) {
    QElapsedTimer since;
    since.start();
    EXPECT_FALSE(allow->isEnabled()) << what;
    EXPECT_FALSE(deny->isEnabled()) << what;
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_TRUE(answers.empty()) << what << ": a click at once answered";
    ASSERT_TRUE(QTest::qWaitFor([&] { return allow->isEnabled(); }, 3000)) << what;
    EXPECT_GE(since.elapsed(), TQtOriginQuestions::AnswerDelayMs - 100) << what;
    EXPECT_TRUE(deny->isEnabled()) << what;
  };
  // The first wait has to be over, or the disabled buttons seen next could still belong to it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return allow->isEnabled(); }, 3000));

  box->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(box));
  waitsASecondAgain("activated");

  // The pointer goes to the other window and comes back over a button.
  QTest::mouseMove(&typing, QPoint(10, 10));
  QTest::qWait(50);
  EXPECT_TRUE(allow->isEnabled()) << "leaving it changes nothing";
  QTest::mouseMove(allow, allow->rect().center());
  // The wait starts when the box handles the pointer's return, which takes a turn of the event
  // loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !allow->isEnabled(); }, 500));
  waitsASecondAgain("the pointer came back");

  questions.Withdraw("https://again.example");
  EXPECT_TRUE(QTest::qWaitFor([] { return OpenQuestion() == nullptr; }, 3000));
  // A single NoAnswer also shows that neither of the early clicks was kept and delivered later.
  EXPECT_EQ(answers, (std::vector<TOriginAnswer>{TOriginAnswer::NoAnswer}));
}

}  // namespace
}  // namespace mervane
