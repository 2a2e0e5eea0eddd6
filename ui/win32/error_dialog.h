#pragma once

#include <string>

#include "app/views.h"

namespace mervane {

// The error dialog: the error's text with "Продолжить" (go on) and
// "Завершить программу" (end the program), in Russian whatever the system's
// language. Modal over the program's windows.
class TWin32ErrorView : public IErrorView {
 public:
  explicit TWin32ErrorView(std::string applicationTitle) : FTitle(std::move(applicationTitle)) {}
  bool ShowError(const std::string& message) override;

 private:
  std::string FTitle;
};

}  // namespace mervane
