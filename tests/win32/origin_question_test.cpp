#include "ui/win32/origin_question.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <vector>

namespace mervane {
namespace {

// What the test does while the question's modal loop runs: steps at their
// times, on this thread, through a thread timer.
std::vector<std::pair<DWORD, std::function<void()>>>* Steps = nullptr;
DWORD Started = 0;

void CALLBACK RunDueSteps(HWND, UINT, UINT_PTR, DWORD) {
  const DWORD now = GetTickCount() - Started;
  while (!Steps->empty() && Steps->front().first <= now) {
    auto step = std::move(Steps->front().second);
    Steps->erase(Steps->begin());
    step();
  }
}

TOriginAnswer AskWithSteps(TWin32OriginQuestions& questions, const std::string& origin,
                           std::vector<std::pair<DWORD, std::function<void()>>> steps) {
  Steps = &steps;
  Started = GetTickCount();
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, RunDueSteps);
  TOriginAnswer answer = TOriginAnswer::NotAsked;
  questions.Ask(origin, [&](TOriginAnswer given) { answer = given; });
  KillTimer(nullptr, timer);
  Steps = nullptr;
  return answer;
}

void Click(TWin32OriginQuestions& questions, int button) {
  ASSERT_NE(questions.ShownWindow(), nullptr);
  SendMessageW(questions.ShownWindow(), TDM_CLICK_BUTTON, button, 0);
}

TEST(Win32OriginQuestion, ItsButtonsReactOnlyAfterASecondAndAWithdrawalAnswersNothing) {
  TWin32OriginQuestions questions("Мервейн");
  constexpr int Allow = 100, Deny = 101;
  bool stillShown = false;
  EXPECT_EQ(AskWithSteps(questions, "https://click.example",
                         {{200, [&] { Click(questions, Allow); }},
                          {400,
                           [&] {
                             stillShown = questions.ShownWindow() != nullptr;
                             EXPECT_TRUE(GetWindowLongW(questions.ShownWindow(), GWL_EXSTYLE) &
                                         WS_EX_TOPMOST);
                           }},
                          {1500, [&] { Click(questions, Deny); }},
                          {6000, [&] { Click(questions, IDCANCEL); }}}),
            TOriginAnswer::Refused);
  EXPECT_TRUE(stillShown) << "a click before the delay answered";
  EXPECT_EQ(questions.ShownWindow(), nullptr);

  EXPECT_EQ(AskWithSteps(questions, "https://late.example",
                         {{200, [&] { questions.Withdraw("https://other.example"); }},
                          {300, [&] { questions.Withdraw("https://late.example"); }},
                          {6000, [&] { Click(questions, Allow); }}}),
            TOriginAnswer::NoAnswer);
}

}  // namespace
}  // namespace mervane
