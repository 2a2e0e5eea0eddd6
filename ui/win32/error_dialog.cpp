#include "ui/win32/error_dialog.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/win32/wide_text.h"
#include "ui/win32/modal_window.h"
#include "ui/win32/task_dialog.h"

namespace mervane {

namespace {

constexpr int ContinueId = 100;
constexpr int EndProgramId = 101;
constexpr const char* ContinueText = "Продолжить";
constexpr const char* EndProgramText = "Завершить программу";

// Ctrl+C in the error dialog copies all of it, in the form Windows' own task
// dialog uses (which does the same; Wine's does not), for a support request.
class TCopyOnCtrlC {
 public:
  TCopyOnCtrlC(const std::string& title, const std::string& message)
      : FText(Utf8ToWide("[Window Title]\r\n" + title + "\r\n\r\n[Content]\r\n" + message +
                         "\r\n\r\n[" + ContinueText + "] [" + EndProgramText + "]\r\n")) {
    Current = this;
    FHook = SetWindowsHookExW(WH_KEYBOARD, KeyboardHook, nullptr, GetCurrentThreadId());
  }
  ~TCopyOnCtrlC() {
    if (FHook) UnhookWindowsHookEx(FHook);
    Current = FOuter;
  }
  TCopyOnCtrlC(const TCopyOnCtrlC&) = delete;
  TCopyOnCtrlC& operator=(const TCopyOnCtrlC&) = delete;

  void SetDialog(HWND dialog) { FDialog = dialog; }

 private:
  static LRESULT CALLBACK KeyboardHook(int code, WPARAM key, LPARAM flags) {
    const bool pressed = (flags & 0x80000000) == 0 && (flags & 0x40000000) == 0;
    if (code == HC_ACTION && key == 'C' && pressed && GetKeyState(VK_CONTROL) < 0 && Current &&
        Current->FDialog && GetActiveWindow() == Current->FDialog)
      Current->Copy();
    return CallNextHookEx(nullptr, code, key, flags);
  }
  void Copy() const {
    if (!OpenClipboard(FDialog)) return;
    EmptyClipboard();
    const std::size_t bytes = (FText.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* target = GlobalLock(memory)) {
        std::memcpy(target, FText.c_str(), bytes);
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
      } else {
        GlobalFree(memory);
      }
    }
    CloseClipboard();
  }

  // Main thread only. An error raised while another error dialog is open
  // (from a worker's event) stacks its dialog above it.
  static inline TCopyOnCtrlC* Current = nullptr;
  TCopyOnCtrlC* FOuter = Current;
  std::wstring FText;
  HHOOK FHook = nullptr;
  HWND FDialog = nullptr;
};

struct TTaskDialogState {
  TCopyOnCtrlC* Copy = nullptr;
  bool OwnerShown = false;
  std::optional<TOpenModalWindow> Open;
};

HRESULT CALLBACK TaskDialogEvents(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto* state = reinterpret_cast<TTaskDialogState*>(data);
  if (notification == TDN_CREATED) {
    state->Open.emplace(dialog);
    state->Copy->SetDialog(dialog);
    RECT rect{};
    GetWindowRect(dialog, &rect);
    // Centred over the window it belongs to, else on the monitor under the
    // cursor; on screen either way.
    const RECT at = state->OwnerShown
                        ? KeepOnWorkArea(rect, WorkAreaNear(rect))
                        : PlaceOnWorkArea(SIZE{rect.right - rect.left, rect.bottom - rect.top},
                                          WorkAreaAtCursor());
    SetWindowPos(dialog, nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Shown here already, so that it can take the foreground now.
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
  } else if (notification == TDN_DESTROYED) {
    state->Open.reset();
  }
  return S_OK;
}

// Answers false when the task dialog is not available or failed to show;
// endProgram is then untouched.
bool ShowTaskDialog(HWND owner, const std::string& title, const std::string& message,
                    bool& endProgram) {
  const TTaskDialogIndirect taskDialog = TaskDialogFunction();
  if (!taskDialog) return false;
  const std::wstring caption = Utf8ToWide(title), content = Utf8ToWide(message);
  const std::wstring continueText = Utf8ToWide(ContinueText);
  const std::wstring endText = Utf8ToWide(EndProgramText);
  const TASKDIALOG_BUTTON buttons[] = {{ContinueId, continueText.c_str()},
                                       {EndProgramId, endText.c_str()}};
  TCopyOnCtrlC copy(title, message);
  TTaskDialogState state;
  state.Copy = &copy;
  state.OwnerShown = owner && IsWindowVisible(owner);

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  // Esc and the close box go on, as "Продолжить" does.
  config.dwFlags =
      TDF_ALLOW_DIALOG_CANCELLATION | (state.OwnerShown ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
  config.pszWindowTitle = caption.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.cButtons = ARRAYSIZE(buttons);
  config.pButtons = buttons;
  config.nDefaultButton = ContinueId;
  config.pfCallback = TaskDialogEvents;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);
  int button = 0;
  if (FAILED(taskDialog(&config, &button, nullptr, nullptr))) return false;
  endProgram = button == EndProgramId;
  return true;
}

// The plain dialog: the text in a read-only edit, so that it can be selected
// and copied, with the two buttons.
constexpr int Margin = 12, IconSize = 32, ButtonHeight = 25;
constexpr int ContinueWidth = 100, EndWidth = 150, MinTextWidth = 260, MaxTextWidth = 520;

// A multi-line edit breaks lines only at CR LF.
std::string WithCrLf(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

class TErrorWindow : public TModalWindow {
 public:
  TErrorWindow(HWND owner, const std::string& title, const std::string& message)
      : TModalWindow(owner, L"MervaneErrorDialog", title, 0, 0) {
    const SIZE text = MeasureText(Utf8ToWide(WithCrLf(message)));
    const int width = Margin * 3 + IconSize + text.cx;
    const int height = Margin * 3 + std::max<int>(IconSize, text.cy) + ButtonHeight;
    SetClientSize(width, height);
    HWND icon = AddControl(L"STATIC", "", SS_ICON, Margin, Margin, IconSize, IconSize);
    SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_ERROR)), 0);
    AddControl(L"EDIT", WithCrLf(message), ES_MULTILINE | ES_READONLY, Margin * 2 + IconSize,
               Margin, text.cx, text.cy);
    const int buttonsTop = height - Margin - ButtonHeight;
    const int right = width - Margin;
    AddControl(L"BUTTON", ContinueText, WS_TABSTOP | BS_DEFPUSHBUTTON,
               right - EndWidth - 8 - ContinueWidth, buttonsTop, ContinueWidth, ButtonHeight, IDOK);
    AddControl(L"BUTTON", EndProgramText, WS_TABSTOP | BS_PUSHBUTTON, right - EndWidth, buttonsTop,
               EndWidth, ButtonHeight, EndProgramId);
  }

 private:
  // The text's size in design pixels, wrapped at MaxTextWidth.
  SIZE MeasureText(const std::wstring& text) const {
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, Font(TFontRole::Regular));
    RECT bounds{0, 0, Scale(MaxTextWidth), 0};
    DrawTextW(screen, text.c_str(), static_cast<int>(text.size()), &bounds,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    const int width = MulDiv(bounds.right - bounds.left, 96, LayoutDpi()) + 2;
    return SIZE{std::max(width, MinTextWidth),
                MulDiv(bounds.bottom - bounds.top, 96, LayoutDpi()) + 2};
  }
  bool OnCommand(int id, int) override {
    if (id != EndProgramId) return false;
    EndModal(IDABORT);
    return true;
  }
};

}  // namespace

bool TWin32ErrorView::ShowError(const std::string& message) {
  // Above whatever window of the program is open, else owned by the main window.
  HWND owner = TopModalWindow();
  if (!owner) owner = FOwner;
  bool endProgram = false;
  if (FUseTaskDialog && ShowTaskDialog(owner, FTitle, message, endProgram)) return endProgram;
  TErrorWindow window(owner, FTitle, message);
  TCopyOnCtrlC copy(FTitle, message);
  copy.SetDialog(window.Handle());
  MessageBeep(MB_ICONERROR);
  return window.RunModal() == IDABORT;
}

}  // namespace mervane
