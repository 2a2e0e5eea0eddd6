#pragma once

#include <QPointer>
#include <functional>
#include <string>

#include "app/views.h"

class QMessageBox;

namespace mervane {

// The question whether a page may read the codes, as a dialog of its own
// (not modal: the tray and the no-tray window stay usable). It stays above
// other windows but never takes the focus from the one the user types in,
// and its buttons react only after AnswerDelayMs.
class TQtOriginQuestions : public IOriginQuestionView {
 public:
  static constexpr int AnswerDelayMs = 1000;

  TQtOriginQuestions() = default;
  ~TQtOriginQuestions() override;
  TQtOriginQuestions(const TQtOriginQuestions&) = delete;
  TQtOriginQuestions& operator=(const TQtOriginQuestions&) = delete;

  bool CanAsk() const override { return true; }
  void Ask(const std::string& origin, std::function<void(TOriginAnswer)> answered) override;
  void Withdraw(const std::string& origin) override;

 private:
  QPointer<QMessageBox> FShown;
  std::string FShownOrigin;
};

}  // namespace mervane
