#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "app/views.h"

class QMessageBox;

namespace mervane {

// The question whether a page may read the codes, as a dialog of its own for
// each origin (not modal: the tray, the no-tray window and other questions
// stay usable), brought to the front.
class TQtOriginQuestions : public IOriginQuestionView {
 public:
  TQtOriginQuestions() = default;
  ~TQtOriginQuestions() override;
  TQtOriginQuestions(const TQtOriginQuestions&) = delete;
  TQtOriginQuestions& operator=(const TQtOriginQuestions&) = delete;

  bool CanAsk() const override { return true; }
  void Ask(const std::string& origin, std::function<void(TOriginAnswer)> answered) override;

 private:
  std::vector<QPointer<QMessageBox>> FOpen;
};

}  // namespace mervane
