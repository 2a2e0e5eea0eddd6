#include "ui/win32/origin_question.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <optional>

#include "platform/win32/wide_text.h"
#include "ui/win32/modal_window.h"
#include "ui/win32/task_dialog.h"
#include "websocket/origin_list.h"

namespace mervane {

namespace {

constexpr int AllowId = 100;
constexpr int DenyId = 101;

HRESULT CALLBACK QuestionEvents(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto* open = reinterpret_cast<std::optional<TOpenModalWindow>*>(data);
  if (notification == TDN_CREATED) {
    open->emplace(dialog);
    // It comes unasked, while the user works in another program.
    ShowWindow(dialog, SW_SHOW);
    BringWindowToTop(dialog);
    SetForegroundWindow(dialog);
  } else if (notification == TDN_DESTROYED) {
    open->reset();
  }
  return S_OK;
}

}  // namespace

void TWin32OriginQuestions::Ask(const std::string& origin,
                                std::function<void(TOriginAnswer)> answered) {
  const std::string text =
      "Сайт " + ShortOrigin(origin) + " запрашивает коды карт с этого компьютера. Разрешить?";
  const std::wstring caption = Utf8ToWide(FTitle), content = Utf8ToWide(text);
  const std::wstring allowText = Utf8ToWide("Разрешить"), denyText = Utf8ToWide("Запретить");
  TOriginAnswer answer = TOriginAnswer::NoAnswer;
  if (const TTaskDialogIndirect taskDialog = TaskDialogFunction()) {
    const TASKDIALOG_BUTTON buttons[] = {{AllowId, allowText.c_str()}, {DenyId, denyText.c_str()}};
    std::optional<TOpenModalWindow> open;
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = FOwner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = caption.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = content.c_str();
    config.cButtons = ARRAYSIZE(buttons);
    config.pButtons = buttons;
    // A key pressed while typing elsewhere must not let a page in.
    config.nDefaultButton = DenyId;
    config.pfCallback = QuestionEvents;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&open);
    int button = 0;
    if (SUCCEEDED(taskDialog(&config, &button, nullptr, nullptr))) {
      if (button == AllowId) answer = TOriginAnswer::Allowed;
      if (button == DenyId) answer = TOriginAnswer::Refused;
      answered(answer);
      return;
    }
  }
  const int button =
      MessageBoxW(FOwner, content.c_str(), caption.c_str(),
                  MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST);
  if (button == IDYES) answer = TOriginAnswer::Allowed;
  if (button == IDNO) answer = TOriginAnswer::Refused;
  answered(answer);
}

}  // namespace mervane
