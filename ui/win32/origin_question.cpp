#include "ui/win32/origin_question.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <optional>
#include <vector>

#include "app/app_texts.h"
#include "platform/win32/wide_text.h"
#include "ui/win32/answer_delay.h"
#include "ui/win32/modal_window.h"
#include "ui/win32/task_dialog.h"
#include "websocket/origin_list.h"

namespace mervane {

constexpr int AllowId = 100;
constexpr int DenyId = 101;

// What either dialog's handler works on while it is shown.
struct TQuestionDialog {
  TWin32OriginQuestions& Questions;
  std::optional<TOpenModalWindow> Open;
  std::optional<TAnswerDelay> Delay;

  // The dialog is up: listed as open, above other windows but without the
  // keyboard (a key typed elsewhere must never answer it; the taskbar
  // tells), its buttons waiting. enable switches them.
  void Shown(HWND dialog, std::function<void(HWND dialog, bool on)> enable) {
    Open.emplace(dialog);
    Questions.FShown = dialog;
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    FLASHWINFO flash{sizeof(FLASHWINFO), dialog, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
    Delay.emplace(dialog, TWin32OriginQuestions::AnswerDelayMs,
                  [dialog, enable = std::move(enable)](bool on) {
                    enable(dialog, on);
                    // The buttons were off, so nothing holds the keyboard:
                    // where the user has come to the question, the safe
                    // answer takes it.
                    if (on && GetForegroundWindow() == dialog)
                      if (HWND deny = GetDlgItem(dialog, DenyId)) SetFocus(deny);
                  });
  }
  // A button press counts only once the delay is over (a press can still
  // arrive through the keyboard, or before the window saw the pointer).
  bool Pressable() { return Delay && Delay->On(); }
  void Gone() {
    Delay.reset();
    Questions.FShown = nullptr;
    Open.reset();
  }
};

namespace {

HRESULT CALLBACK QuestionEvents(HWND dialog, UINT notification, WPARAM wParam, LPARAM,
                                LONG_PTR data) {
  auto* question = reinterpret_cast<TQuestionDialog*>(data);
  switch (notification) {
    case TDN_CREATED:
      question->Shown(dialog, [](HWND window, bool on) {
        SendMessageW(window, TDM_ENABLE_BUTTON, AllowId, on);
        SendMessageW(window, TDM_ENABLE_BUTTON, DenyId, on);
      });
      break;
    case TDN_BUTTON_CLICKED:
      // Esc and the close box close it at any time.
      if ((wParam == AllowId || wParam == DenyId) && !question->Pressable()) return S_FALSE;
      break;
    case TDN_DESTROYED:
      question->Gone();
      break;
    default:
      break;
  }
  return S_OK;
}

// The plain dialog, for a process without task dialogs: the same question,
// the same buttons, the same delay.
INT_PTR CALLBACK PlainQuestionEvents(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* question = reinterpret_cast<TQuestionDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      question = reinterpret_cast<TQuestionDialog*>(lParam);
      question->Shown(dialog, [](HWND window, bool on) {
        EnableWindow(GetDlgItem(window, AllowId), on);
        EnableWindow(GetDlgItem(window, DenyId), on);
      });
      return FALSE;  // the focus is set by the delay, not here
    case WM_COMMAND:
      if (!question) break;
      if (LOWORD(wParam) == AllowId || LOWORD(wParam) == DenyId) {
        if (question->Pressable()) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      if (question) question->Gone();
      break;
    default:
      break;
  }
  return FALSE;
}

// An in-memory dialog template (DLGTEMPLATE and its items, each on a DWORD
// boundary), so the plain dialog needs no resource.
class TDialogTemplate {
 public:
  TDialogTemplate(const std::wstring& title, short width, short height) {
    const DWORD style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    Dwords(style, 0);
    FCountAt = FWords.size();
    // Items (counted as they come), x, y, cx, cy, no menu, the standard class.
    Words({0, 0, 0, static_cast<WORD>(width), static_cast<WORD>(height), 0, 0});
    Text(title);
    Words({9});
    Text(L"MS Shell Dlg");
  }
  void Add(const std::wstring& text, WORD classAtom, DWORD style, short x, short y, short width,
           short height, WORD id) {
    if (FWords.size() % 2) FWords.push_back(0);
    Dwords(style | WS_CHILD | WS_VISIBLE, 0);
    Words({static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(width),
           static_cast<WORD>(height), id, 0xFFFF, classAtom});
    Text(text);
    Words({0});  // no creation data
    ++FWords[FCountAt];
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(FWords.data()); }

 private:
  void Dwords(DWORD first, DWORD second) {
    for (DWORD value : {first, second}) {
      FWords.push_back(LOWORD(value));
      FWords.push_back(HIWORD(value));
    }
  }
  void Words(std::initializer_list<WORD> words) { FWords.insert(FWords.end(), words); }
  void Text(const std::wstring& text) {
    FWords.insert(FWords.end(), text.begin(), text.end());
    FWords.push_back(0);
  }
  std::vector<WORD> FWords;
  std::size_t FCountAt = 0;
};

constexpr WORD ButtonClass = 0x0080, StaticClass = 0x0082;

}  // namespace

void TWin32OriginQuestions::Ask(const std::string& origin,
                                std::function<void(TOriginAnswer)> answered) {
  const std::string text = OriginQuestionText(ShortOrigin(origin));
  const std::wstring caption = Utf8ToWide(FTitle), content = Utf8ToWide(text);
  const std::wstring allowText = Utf8ToWide(AllowCaption), denyText = Utf8ToWide(DenyCaption);
  FShownOrigin = origin;
  TQuestionDialog question{*this, std::nullopt, std::nullopt};
  int button = 0;
  const TTaskDialogIndirect taskDialog = UseTaskDialog ? TaskDialogFunction() : nullptr;
  bool shown = false;
  if (taskDialog) {
    const TASKDIALOG_BUTTON buttons[] = {{AllowId, allowText.c_str()}, {DenyId, denyText.c_str()}};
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
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&question);
    shown = SUCCEEDED(taskDialog(&config, &button, nullptr, nullptr));
  }
  if (!shown) {
    // Without task dialogs (no common controls 6).
    TDialogTemplate dialog(caption, 260, 70);
    dialog.Add(content, StaticClass, SS_LEFT, 10, 10, 240, 30, 0xFFFF);
    dialog.Add(allowText, ButtonClass, BS_PUSHBUTTON | WS_TABSTOP, 96, 48, 74, 14, AllowId);
    dialog.Add(denyText, ButtonClass, BS_DEFPUSHBUTTON | WS_TABSTOP, 176, 48, 74, 14, DenyId);
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(), FOwner,
                                PlainQuestionEvents, reinterpret_cast<LPARAM>(&question));
    button = result > 0 ? static_cast<int>(result) : 0;
  }
  FShown = nullptr;
  FShownOrigin.clear();
  TOriginAnswer answer = TOriginAnswer::NoAnswer;
  if (button == AllowId) answer = TOriginAnswer::Allowed;
  if (button == DenyId) answer = TOriginAnswer::Refused;
  answered(answer);
}

void TWin32OriginQuestions::Withdraw(const std::string& origin) {
  if (!FShown || origin != FShownOrigin) return;
  // As the close box: the dialog ends with no button.
  PostMessageW(FShown, WM_CLOSE, 0, 0);
}

}  // namespace mervane
