#pragma once

#include <windows.h>

#include <string>

#include "app/views.h"

namespace mervane {

// The error dialog: the error's text with "Продолжить" (go on) and
// "Завершить программу" (end the program), in Russian whatever the system's
// language. The system's task dialog where there is one, else a plain dialog
// of the same content. Modal, owned by the program's newest open window (so
// it shows above it) or else by the main window, and brought to the front.
class TWin32ErrorView : public IErrorView {
 public:
  explicit TWin32ErrorView(std::string applicationTitle) : FTitle(std::move(applicationTitle)) {}
  bool ShowError(const std::string& message) override;

  void SetOwner(HWND owner) { FOwner = owner; }
  // Off: always the plain dialog (for tests of it).
  void UseTaskDialog(bool use) { FUseTaskDialog = use; }

 private:
  std::string FTitle;
  HWND FOwner = nullptr;
  bool FUseTaskDialog = true;
};

}  // namespace mervane
