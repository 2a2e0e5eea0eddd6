#include "ui/win32/modal_window.h"

#include <stdexcept>
#include <vector>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

constexpr int MainIconId = 1;

void RegisterWindowClass(const wchar_t* className) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, className, &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = DefWindowProcW;  // replaced per window below
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(MainIconId));
  windowClass.lpszClassName = className;
  RegisterClassExW(&windowClass);
}

// The program's other windows are disabled while a modal window is shown.
struct TDisabledWindows {
  HWND Modal;
  std::vector<HWND> Windows;
};

BOOL CALLBACK DisableOther(HWND window, LPARAM data) {
  auto* disabled = reinterpret_cast<TDisabledWindows*>(data);
  if (window != disabled->Modal && IsWindowVisible(window) && IsWindowEnabled(window)) {
    EnableWindow(window, FALSE);
    disabled->Windows.push_back(window);
  }
  return TRUE;
}

}  // namespace

TModalWindow::TModalWindow(const wchar_t* className, const std::string& caption, int clientWidth,
                           int clientHeight)
    : FClientWidth(clientWidth), FClientHeight(clientHeight) {
  RegisterWindowClass(className);
  FWindow = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, className,
                            Utf8ToWide(caption).c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                            ScaleFromDpi96(clientWidth), ScaleFromDpi96(clientHeight), nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!FWindow)
    throw std::runtime_error("Could not create the window \"" + caption + "\" (error " +
                             std::to_string(GetLastError()) + ")");
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(FWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  HICON smallIcon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(MainIconId), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (smallIcon) SendMessageW(FWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  CentreOnScreen(FWindow, clientWidth, clientHeight);
}

TModalWindow::~TModalWindow() {
  if (FWindow) {
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
  }
}

bool TModalWindow::Shown() const {
  return IsWindowVisible(FWindow) != FALSE;
}

void TModalWindow::ToFront() {
  if (IsIconic(FWindow)) ShowWindow(FWindow, SW_RESTORE);
  SetForegroundWindow(FWindow);
}

HWND TModalWindow::AddControl(const wchar_t* className, const std::string& text, DWORD style, int x,
                              int y, int width, int height, int id, HFONT font, DWORD exStyle) {
  HWND control = CreateWindowExW(
      exStyle, className, Utf8ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
      ScaleFromDpi96(x), ScaleFromDpi96(y), ScaleFromDpi96(width), ScaleFromDpi96(height), FWindow,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!control)
    throw std::runtime_error("Could not create a control of the window \"" +
                             WindowTextUtf8(FWindow) + "\" (error " +
                             std::to_string(GetLastError()) + ")");
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : FFont.Handle()), TRUE);
  return control;
}

int TModalWindow::RunModal() {
  FModalResult = 0;
  BeforeShow();
  TDisabledWindows disabled{FWindow, {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableOther, reinterpret_cast<LPARAM>(&disabled));
  ShowWindow(FWindow, SW_SHOWNORMAL);
  SetForegroundWindow(FWindow);
  // Focus the first control that takes it, as a dialog box does.
  if (HWND first = GetNextDlgTabItem(FWindow, nullptr, FALSE)) SetFocus(first);

  MSG message;
  while (FModalResult == 0) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // The program is ending: give the quit back to the outer loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      FModalResult = IDCANCEL;
      break;
    }
    if (got == -1) {
      FModalResult = IDCANCEL;
      break;
    }
    if (!IsDialogMessageW(FWindow, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  for (HWND window : disabled.Windows)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  ShowWindow(FWindow, SW_HIDE);
  return FModalResult;
}

LRESULT CALLBACK TModalWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TModalWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TModalWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    switch (message) {
      case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (OnCommand(id, HIWORD(wParam))) return 0;
        if (id == IDOK || id == IDCANCEL) {
          EndModal(id);
          return 0;
        }
        break;
      }
      case WM_NOTIFY:
        if (lParam) OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
        return 0;
      case WM_CLOSE:
        EndModal(IDCANCEL);
        return 0;
      default:
        break;
    }
  } catch (...) {
    // Nothing may cross back into Windows; a failing handler leaves the
    // window as it is.
  }
  return DefWindowProcW(FWindow, message, wParam, lParam);
}

}  // namespace mervane
