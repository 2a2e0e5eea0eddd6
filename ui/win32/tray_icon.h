#pragma once

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <functional>
#include <string>

#include "app/views.h"

namespace mervane {

// The notification-area icon of the hidden main window, with its popup menu
// "Настройки", "О программе", separator, "Выход" on the context-menu gesture;
// a double-click (or Enter on the icon) is "Настройки".
// The owner passes the main window's messages to HandleMessage.
class TWin32TrayIcon : public ITrayView {
 public:
  enum class TCommand { Settings, About, Exit };

  TWin32TrayIcon(HWND owner, std::function<void(TCommand)> onCommand);
  ~TWin32TrayIcon() override;
  TWin32TrayIcon(const TWin32TrayIcon&) = delete;
  TWin32TrayIcon& operator=(const TWin32TrayIcon&) = delete;

  void SetHint(const std::string& hint) override;
  // A balloon (NIF_INFO) from the icon.
  void ShowNotification(const std::string& title, const std::string& text) override;

  // True when message was the icon's; result is then the answer.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // Opens the popup menu at a screen point and runs the command chosen.
  void PopupMenu(POINT at);

 private:
  void Run(TCommand command);
  bool Add();
  NOTIFYICONDATAW IconData(UINT flags) const;

  HWND FOwner;
  std::function<void(TCommand)> FOnCommand;
  HICON FIcon = nullptr;
  std::wstring FHint;
  UINT FTaskbarCreated = 0;
  bool FAdded = false;
};

}  // namespace mervane
