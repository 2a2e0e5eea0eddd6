#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "app/views.h"

namespace mervane {

// The question whether a page may read the codes, as the system's task
// dialog with "Разрешить" and "Запретить", owned by the main window and
// brought to the front. Esc or the close box answer nothing.
class TWin32OriginQuestions : public IOriginQuestionView {
 public:
  explicit TWin32OriginQuestions(std::string applicationTitle)
      : FTitle(std::move(applicationTitle)) {}
  void SetOwner(HWND owner) { FOwner = owner; }

  bool CanAsk() const override { return true; }
  // Modal: returns once the question is answered.
  void Ask(const std::string& origin, std::function<void(TOriginAnswer)> answered) override;

 private:
  std::string FTitle;
  HWND FOwner = nullptr;
};

}  // namespace mervane
