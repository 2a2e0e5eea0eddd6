#pragma once

#include <string>

#include "app/views.h"
#include "ui/win32/modal_window.h"

namespace mervane {

// The About window: title, version and what the program is for, "Закрыть".
class TFrmAbout : public TModalWindow, public IAboutView {
 public:
  TFrmAbout(HWND owner, const std::string& applicationTitle, const std::string& appVersion);

  bool Visible() const override { return Shown(); }
  void BringToFront() override { ToFront(); }
  void ShowModal() override { RunModal(); }
};

}  // namespace mervane
