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

constexpr int AllowId = 100;
constexpr int DenyId = 101;

// What the task dialog's callback works on.
struct TQuestionDialog {
  TWin32OriginQuestions& Questions;
  std::optional<TOpenModalWindow> Open;
  bool ButtonsOn = false;

  void Shown(HWND dialog) { Questions.FShown = dialog; }

  void EnableButtons(HWND dialog, bool on) {
    SendMessageW(dialog, TDM_ENABLE_BUTTON, AllowId, on);
    SendMessageW(dialog, TDM_ENABLE_BUTTON, DenyId, on);
    ButtonsOn = on;
  }
};

namespace {

HRESULT CALLBACK QuestionEvents(HWND dialog, UINT notification, WPARAM wParam, LPARAM,
                                LONG_PTR data) {
  auto* question = reinterpret_cast<TQuestionDialog*>(data);
  switch (notification) {
    case TDN_CREATED: {
      question->Open.emplace(dialog);
      question->Shown(dialog);
      question->EnableButtons(dialog, false);
      // It comes unasked, while the user works in another program: above it,
      // but a key typed there must never answer it. The taskbar tells.
      SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      FLASHWINFO flash{sizeof(FLASHWINFO), dialog, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
      FlashWindowEx(&flash);
      break;
    }
    case TDN_TIMER:
      // wParam: milliseconds since the dialog was created.
      if (!question->ButtonsOn && wParam >= TWin32OriginQuestions::AnswerDelayMs) {
        question->EnableButtons(dialog, true);
        // The buttons were off, so nothing holds the keyboard: where the user
        // has come to the question, the safe answer takes it.
        if (GetForegroundWindow() == dialog)
          if (HWND deny = GetDlgItem(dialog, DenyId)) SetFocus(deny);
      }
      break;
    case TDN_BUTTON_CLICKED:
      // A button that the delay keeps off answers nothing (a click can still
      // arrive through the keyboard); Esc and the close box close it.
      if (!question->ButtonsOn && (wParam == AllowId || wParam == DenyId)) return S_FALSE;
      break;
    case TDN_DESTROYED:
      question->Shown(nullptr);
      question->Open.reset();
      break;
    default:
      break;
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
  FShownOrigin = origin;
  if (const TTaskDialogIndirect taskDialog = TaskDialogFunction()) {
    const TASKDIALOG_BUTTON buttons[] = {{AllowId, allowText.c_str()}, {DenyId, denyText.c_str()}};
    TQuestionDialog question{*this, std::nullopt};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = FOwner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_CALLBACK_TIMER;
    config.pszWindowTitle = caption.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = content.c_str();
    config.cButtons = ARRAYSIZE(buttons);
    config.pButtons = buttons;
    // A key pressed while typing elsewhere must not let a page in.
    config.nDefaultButton = DenyId;
    config.pfCallback = QuestionEvents;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&question);
    int button = 0;
    const HRESULT shown = taskDialog(&config, &button, nullptr, nullptr);
    FShown = nullptr;
    FShownOrigin.clear();
    if (SUCCEEDED(shown)) {
      if (button == AllowId) answer = TOriginAnswer::Allowed;
      if (button == DenyId) answer = TOriginAnswer::Refused;
      answered(answer);
      return;
    }
  }
  // Without task dialogs (no common controls 6): a message box, which can
  // neither wait with its buttons nor be taken back.
  FShownOrigin.clear();
  const int button = MessageBoxW(FOwner, content.c_str(), caption.c_str(),
                                 MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2 | MB_TOPMOST);
  if (button == IDYES) answer = TOriginAnswer::Allowed;
  if (button == IDNO) answer = TOriginAnswer::Refused;
  answered(answer);
}

void TWin32OriginQuestions::Withdraw(const std::string& origin) {
  if (!FShown || origin != FShownOrigin) return;
  // As the close box: the dialog ends with no button.
  PostMessageW(FShown, WM_CLOSE, 0, 0);
}

}  // namespace mervane
