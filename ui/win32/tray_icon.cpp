#include "ui/win32/tray_icon.h"

#include <shellapi.h>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

constexpr UINT WM_APP_TRAY = WM_APP + 1;
// A command chosen on the icon, run from the message loop (wParam: TCommand).
constexpr UINT WM_APP_TRAY_COMMAND = WM_APP + 2;
constexpr UINT TrayIconId = 1;
constexpr int MainIconId = 1;
enum : UINT { MiSettings = 1, MiAbout = 2, MiExit = 3 };

}  // namespace

TWin32TrayIcon::TWin32TrayIcon(HWND owner, std::function<void(TCommand)> onCommand)
    : FOwner(owner), FOnCommand(std::move(onCommand)) {
  // The 48x48 program icon, drawn at the notification area's size.
  FIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(MainIconId),
                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                        GetSystemMetrics(SM_CYSMICON), 0));
  if (!FIcon) FIcon = LoadIconW(nullptr, IDI_APPLICATION);
  FTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  Add();
}

TWin32TrayIcon::~TWin32TrayIcon() {
  if (FAdded) {
    NOTIFYICONDATAW data = IconData(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (FIcon) DestroyIcon(FIcon);
}

NOTIFYICONDATAW TWin32TrayIcon::IconData(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = FOwner;
  data.uID = TrayIconId;
  data.uFlags = flags;
  data.uCallbackMessage = WM_APP_TRAY;
  data.hIcon = FIcon;
  lstrcpynW(data.szTip, FHint.c_str(), ARRAYSIZE(data.szTip));
  return data;
}

bool TWin32TrayIcon::Add() {
  NOTIFYICONDATAW data = IconData(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  FAdded = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (FAdded) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return FAdded;
}

void TWin32TrayIcon::SetHint(const std::string& hint) {
  FHint = Utf8ToWide(hint);
  if (!FAdded) {
    Add();
    return;
  }
  NOTIFYICONDATAW data = IconData(NIF_TIP | NIF_SHOWTIP);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TWin32TrayIcon::ShowNotification(const std::string& title, const std::string& text) {
  if (!FAdded && !Add()) return;
  NOTIFYICONDATAW data = IconData(NIF_INFO);
  lstrcpynW(data.szInfoTitle, Utf8ToWide(title).c_str(), ARRAYSIZE(data.szInfoTitle));
  lstrcpynW(data.szInfo, Utf8ToWide(text).c_str(), ARRAYSIZE(data.szInfo));
  data.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool TWin32TrayIcon::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == FTaskbarCreated && FTaskbarCreated != 0) {
    // The shell restarted: its notification area starts empty.
    Add();
    result = 0;
    return true;
  }
  if (message == WM_APP_TRAY_COMMAND) {
    FOnCommand(static_cast<TCommand>(wParam));
    result = 0;
    return true;
  }
  if (message != WM_APP_TRAY) return false;
  result = 0;
  // Version 4: the event in the low word of lParam, the point in wParam.
  switch (LOWORD(lParam)) {
    case WM_CONTEXTMENU: {
      POINT at{static_cast<short>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam))};
      PopupMenu(at);
      break;
    }
    case WM_LBUTTONDBLCLK:
    case NIN_KEYSELECT:
      // Double-click, or Enter on the icon: the settings, as is usual for a tray program.
      Run(TCommand::Settings);
      break;
    case WM_RBUTTONUP:
      // A shell that kept the old callback sends this instead.
      if (HIWORD(lParam) == 0) {
        POINT at{};
        GetCursorPos(&at);
        PopupMenu(at);
      }
      break;
    default:
      break;
  }
  return true;
}

void TWin32TrayIcon::PopupMenu(POINT at) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, MiSettings, Utf8ToWide("Настройки").c_str());
  AppendMenuW(menu, MF_STRING, MiAbout, Utf8ToWide("О программе").c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, MiExit, Utf8ToWide("Выход").c_str());
  // Without this the menu stays open when the user clicks elsewhere.
  SetForegroundWindow(FOwner);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y,
                       FOwner, nullptr));
  DestroyMenu(menu);
  PostMessageW(FOwner, WM_NULL, 0, 0);
  switch (chosen) {
    case MiSettings:
      Run(TCommand::Settings);
      break;
    case MiAbout:
      Run(TCommand::About);
      break;
    case MiExit:
      Run(TCommand::Exit);
      break;
    default:
      break;
  }
}

void TWin32TrayIcon::Run(TCommand command) {
  // Posted: the command runs after the menu has closed and after the shell's
  // notification has been answered, so a window it opens never holds either.
  PostMessageW(FOwner, WM_APP_TRAY_COMMAND, static_cast<WPARAM>(command), 0);
}

}  // namespace mervane
