#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "app/views.h"

namespace mervane {

// The question whether a page may read the codes, as the system's task
// dialog with "Разрешить" and "Запретить" (a plain dialog with the same
// buttons where there is none), owned by the main window. It is shown above
// other windows without taking the focus (its taskbar button flashes), and
// its buttons react only AnswerDelayMs after it was shown, activated or got
// the pointer back (TAnswerDelay). Esc or the close box answer nothing.
class TWin32OriginQuestions : public IOriginQuestionView {
 public:
  static constexpr DWORD AnswerDelayMs = 1000;

  explicit TWin32OriginQuestions(std::string applicationTitle)
      : FTitle(std::move(applicationTitle)) {}
  void SetOwner(HWND owner) { FOwner = owner; }
  // Off: the plain dialog, as where common controls 6 are missing (tests).
  bool UseTaskDialog = true;

  bool CanAsk() const override { return true; }
  // Modal: returns once the question is answered or withdrawn.
  void Ask(const std::string& origin, std::function<void(TOriginAnswer)> answered) override;
  void Withdraw(const std::string& origin) override;
  // The question's window while it is shown (tests); else null.
  HWND ShownWindow() const { return FShown; }

 private:
  friend struct TQuestionDialog;
  std::string FTitle;
  HWND FOwner = nullptr;
  HWND FShown = nullptr;
  std::string FShownOrigin;
};

}  // namespace mervane
