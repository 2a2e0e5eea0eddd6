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

// A press of button as the dialog gets it, whatever the button's state: the
// task dialog's own click, or the plain dialog's command.
void Click(TWin32OriginQuestions& questions, int button) {
  ASSERT_NE(questions.ShownWindow(), nullptr);
  if (questions.UseTaskDialog)
    SendMessageW(questions.ShownWindow(), TDM_CLICK_BUTTON, button, 0);
  else
    SendMessageW(questions.ShownWindow(), WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

bool ButtonOn(TWin32OriginQuestions& questions, int button) {
  HWND control = GetDlgItem(questions.ShownWindow(), button);
  return control && IsWindowEnabled(control);
}

// Puts the pointer on a corner of the screen that window does not cover.
void PointerAwayFrom(HWND window) {
  RECT area{};
  GetWindowRect(window, &area);
  const int right = GetSystemMetrics(SM_CXSCREEN) - 2, bottom = GetSystemMetrics(SM_CYSCREEN) - 2;
  for (POINT corner : {POINT{2, 2}, POINT{right, bottom}, POINT{right, 2}, POINT{2, bottom}}) {
    if (!PtInRect(&area, corner)) {
      SetCursorPos(corner.x, corner.y);
      return;
    }
  }
}

// Another program's window the user works in; the test's own here.
struct TOtherWindow {
  HWND Window = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0,
                                200, 100, nullptr, nullptr, nullptr, nullptr);
  ~TOtherWindow() { DestroyWindow(Window); }
};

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

// Both dialogs, the task dialog and the plain one where there is none: a
// press within a second of the question being activated again, or of the
// pointer coming back over it, answers nothing; after it, the buttons answer.
TEST(Win32OriginQuestion, EveryDialogWaitsAgainWhenActivatedOrThePointerComesBack) {
  constexpr int Allow = 100, Deny = 101;
  for (bool taskDialog : {true, false}) {
    SCOPED_TRACE(taskDialog ? "task dialog" : "plain dialog");
    TWin32OriginQuestions questions("Мервейн");
    questions.UseTaskDialog = taskDialog;
    TOtherWindow other;
    bool onBefore = false, offAfterActivation = false, offAfterPointer = false;
    RECT area{};
    EXPECT_EQ(AskWithSteps(questions, "https://again.example",
                           {{100, [&] { PointerAwayFrom(questions.ShownWindow()); }},
                            {1300,
                             [&] {
                               onBefore = ButtonOn(questions, Allow) || taskDialog;
                               SetForegroundWindow(other.Window);
                             }},
                            {1400, [&] { SetForegroundWindow(questions.ShownWindow()); }},
                            {1500,
                             [&] {
                               offAfterActivation = !ButtonOn(questions, Allow);
                               Click(questions, Allow);
                             }},
                            // The pointer leaves and comes back over it.
                            {2700, [&] { PointerAwayFrom(questions.ShownWindow()); }},
                            {3100,
                             [&] {
                               GetWindowRect(questions.ShownWindow(), &area);
                               SetCursorPos((area.left + area.right) / 2,
                                            (area.top + area.bottom) / 2);
                             }},
                            {3300,
                             [&] {
                               offAfterPointer = !ButtonOn(questions, Allow);
                               Click(questions, Allow);
                             }},
                            {4500, [&] { Click(questions, Deny); }},
                            {9000, [&] { Click(questions, IDCANCEL); }}}),
              TOriginAnswer::Refused);
    EXPECT_TRUE(onBefore) << "the buttons did not come on";
    if (!taskDialog) {
      EXPECT_TRUE(offAfterActivation);
      EXPECT_TRUE(offAfterPointer);
    }
  }
}

}  // namespace
}  // namespace mervane
