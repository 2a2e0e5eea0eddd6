#include "ui/win32/modal_window.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

constexpr int MainIconId = 1;
constexpr int TitleFontHeight = 21;  // the About window's bold title, 96-DPI pixels

std::vector<HWND>& OpenModalWindows() {
  static std::vector<HWND> windows;  // main thread only
  return windows;
}

using TAdjustWindowRectExForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// The frame around a client area at a DPI (the frame's own DPI scaling is
// known to Windows 10 1607 and later only).
RECT FrameForClient(HWND window, int width, int height, int dpi) {
  static const auto forDpi = reinterpret_cast<TAdjustWindowRectExForDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT frame{0, 0, width, height};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  if (!forDpi || !forDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  return frame;
}

}  // namespace

HWND TopModalWindow() {
  auto& windows = OpenModalWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (IsWindow(*it) && IsWindowVisible(*it)) return *it;
  return nullptr;
}

void BringWindowToFront(HWND window) {
  if (!window) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

TOpenModalWindow::TOpenModalWindow(HWND window) : FWindow(window) {
  OpenModalWindows().push_back(window);
}

TOpenModalWindow::~TOpenModalWindow() {
  auto& windows = OpenModalWindows();
  auto it = std::find(windows.rbegin(), windows.rend(), FWindow);
  if (it != windows.rend()) windows.erase(std::next(it).base());
}

TModalWindow::TModalWindow(HWND owner, const wchar_t* className, const std::string& caption,
                           int clientWidth, int clientHeight)
    : FClientWidth(clientWidth), FClientHeight(clientHeight) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (!GetClassInfoExW(instance, className, &existing)) {
    // A private dialog class: the dialog manager keeps its state in the
    // extra bytes, and DefDlgProc answers what this window leaves.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(MainIconId));
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
  }
  FWindow = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, className,
                            Utf8ToWide(caption).c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                            clientWidth, clientHeight, owner, nullptr, instance, nullptr);
  if (!FWindow)
    throw std::runtime_error("Could not create the window \"" + caption + "\" (error " +
                             std::to_string(GetLastError()) + ")");
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  HICON smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(MainIconId),
                                                  IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (smallIcon) SendMessageW(FWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  ApplyDpi(DpiForWindow(FWindow));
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
  BringWindowToFront(FWindow);
}

HFONT TModalWindow::Font(TFontRole role) const {
  switch (role) {
    case TFontRole::Bold:
      return FBoldFont.Handle();
    case TFontRole::Title:
      return FTitleFont.Handle();
    default:
      return FRegularFont.Handle();
  }
}

HWND TModalWindow::AddControl(const wchar_t* className, const std::string& text, DWORD style, int x,
                              int y, int width, int height, int id, TFontRole font, DWORD exStyle) {
  HWND control = CreateWindowExW(
      exStyle, className, Utf8ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style, Scale(x),
      Scale(y), Scale(width), Scale(height), FWindow,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!control)
    throw std::runtime_error("Could not create a control of the window \"" +
                             WindowTextUtf8(FWindow) + "\" (error " +
                             std::to_string(GetLastError()) + ")");
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font(font)), TRUE);
  FControls.push_back({control, RECT{x, y, x + width, y + height}, font});
  return control;
}

void TModalWindow::SetClientSize(int clientWidth, int clientHeight) {
  FClientWidth = clientWidth;
  FClientHeight = clientHeight;
  const SIZE frame = FrameSize();
  SetWindowPos(FWindow, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TModalWindow::ApplyDpi(int dpi) {
  TFont regular(DialogFont(dpi));
  FLayoutDpi = mervane::LayoutDpi(dpi, FontEmPixels(regular.Handle()));
  // The old fonts are released only once no control uses them any more.
  TFont oldRegular = std::exchange(FRegularFont, std::move(regular));
  TFont oldBold = std::exchange(FBoldFont, TFont(DialogFont(dpi, true)));
  TFont oldTitle = std::exchange(FTitleFont, TFont(DialogFont(dpi, true, Scale(TitleFontHeight))));
  SendMessageW(FWindow, WM_SETFONT, reinterpret_cast<WPARAM>(FRegularFont.Handle()), FALSE);
  for (const TControl& control : FControls) {
    const RECT& r = control.Design;
    SetWindowPos(control.Window, nullptr, Scale(r.left), Scale(r.top), Scale(r.right - r.left),
                 Scale(r.bottom - r.top), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control.Window, WM_SETFONT, reinterpret_cast<WPARAM>(Font(control.Font)), TRUE);
  }
  const SIZE frame = FrameSize();
  SetWindowPos(FWindow, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE TModalWindow::FrameSize() const {
  // The frame is drawn for the DPI the window has now; after a move to another
  // monitor that is the new one by the time WM_DPICHANGED arrives.
  const RECT frame =
      FrameForClient(FWindow, Scale(FClientWidth), Scale(FClientHeight), DpiForWindow(FWindow));
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

void TModalWindow::PlaceAtCursor() {
  POINT cursor{};
  GetCursorPos(&cursor);
  HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
  // Laid out again at every showing: the monitor, its DPI or the text size
  // may have changed since the last one.
  ApplyDpi(DpiForMonitor(monitor));
  const RECT work = WorkAreaAtCursor();
  // Twice: the first move may cross to a monitor of another DPI, whose
  // WM_DPICHANGED places the window by its own rule.
  for (int pass = 0; pass < 2; ++pass) {
    const RECT at = PlaceOnWorkArea(FrameSize(), work);
    SetWindowPos(FWindow, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

int TModalWindow::RunModal() {
  FModalResult = 0;
  BeforeShow();
  PlaceAtCursor();
  // The program's other windows are disabled while this one is shown.
  struct TDisabled {
    HWND Modal;
    std::vector<HWND> Windows;
  } disabled{FWindow, {}};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* disabled = reinterpret_cast<TDisabled*>(data);
        if (window != disabled->Modal && IsWindowVisible(window) && IsWindowEnabled(window)) {
          EnableWindow(window, FALSE);
          disabled->Windows.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&disabled));
  TOpenModalWindow open(FWindow);
  if (GetDlgItem(FWindow, IDOK)) SendMessageW(FWindow, DM_SETDEFID, IDOK, 0);
  ShowWindow(FWindow, SW_SHOWNORMAL);
  SetForegroundWindow(FWindow);
  // Focus the first control that takes it, through the dialog manager so the
  // default button follows the focus.
  if (HWND first = GetNextDlgTabItem(FWindow, nullptr, FALSE))
    SendMessageW(FWindow, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);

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
  if (!self) return DefDlgProcW(window, message, wParam, lParam);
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
      case WM_DPICHANGED: {
        // Moved to a monitor of another DPI: lay out for it where Windows
        // suggests, kept on that monitor's work area.
        ApplyDpi(HIWORD(wParam));
        const RECT suggested = *reinterpret_cast<const RECT*>(lParam);
        const SIZE frame = FrameSize();
        const RECT at = KeepOnWorkArea(RECT{suggested.left, suggested.top,
                                            suggested.left + frame.cx, suggested.top + frame.cy},
                                       WorkAreaNear(suggested));
        SetWindowPos(FWindow, nullptr, at.left, at.top, frame.cx, frame.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      default:
        break;
    }
  } catch (...) {
    // Nothing may cross back into Windows; a failing handler leaves the
    // window as it is.
  }
  return DefDlgProcW(FWindow, message, wParam, lParam);
}

}  // namespace mervane
