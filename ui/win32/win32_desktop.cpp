#include "ui/win32/win32_desktop.h"

#include <dbt.h>

#include <stdexcept>

#include "app/app_version.h"
#include "app/frm_main.h"
#include "platform/win32/instance_window.h"
#include "platform/win32/wide_text.h"
#include "ui/win32/frm_about.h"
#include "ui/win32/frm_settings.h"
#include "ui/win32/modal_window.h"
#include "ui/win32/tray_icon.h"
#include "ui/win32/win32_main_thread.h"

namespace mervane {

namespace {
constexpr wchar_t MainWindowClass[] = L"TFrmMain";
}  // namespace

TWin32Desktop::TWin32Desktop() : TWin32Desktop(std::make_shared<TWin32MainThread>()) {}

TWin32Desktop::TWin32Desktop(std::shared_ptr<TWin32MainThread> main)
    // Nothing waits in a console window here: no pump.
    : TDesktopBase(main, [] {}),
      FMain(std::move(main)),
      FErrors(TFrmMain::ApplicationTitle),
      FQuestions(TFrmMain::ApplicationTitle) {
  InstallMainThread(FMain);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.lpszClassName = MainWindowClass;
  RegisterClassExW(&windowClass);
  // A hidden top-level window (not message-only): it must hear the shell's
  // TaskbarCreated broadcast and the end of the session.
  FWindow = CreateWindowExW(0, MainWindowClass, Utf8ToWide(TFrmMain::ApplicationTitle).c_str(),
                            WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 444, 324, nullptr,
                            nullptr, instance, this);
  if (!FWindow)
    throw std::runtime_error("Could not create the main window (error " +
                             std::to_string(GetLastError()) + ")");
  SetInstanceWindow(FWindow);
  FErrors.SetOwner(FWindow);
  FQuestions.SetOwner(FWindow);

  FTray = std::make_unique<TWin32TrayIcon>(FWindow, [this](TWin32TrayIcon::TCommand command) {
    // While a window of the program is open, a command that would open another
    // brings that one to the front instead of stacking a new one behind it.
    if (command != TWin32TrayIcon::TCommand::Exit) {
      if (HWND open = TopModalWindow()) {
        BringWindowToFront(open);
        return;
      }
    }
    switch (command) {
      case TWin32TrayIcon::TCommand::Settings:
        RunCommand(Commands().Settings);
        break;
      case TWin32TrayIcon::TCommand::About:
        RunCommand(Commands().About);
        break;
      case TWin32TrayIcon::TCommand::Exit:
        RunCommand(Commands().Exit);
        break;
    }
  });
  // The windows are owned by the main window, as dialogs are.
  FSettings = std::make_unique<TFrmSettings>(FWindow, TFrmMain::ApplicationTitle);
  FAbout = std::make_unique<TFrmAbout>(FWindow, TFrmMain::ApplicationTitle, AppVersion());
  SetViews({FTray.get(), FSettings.get(), FAbout.get(), &FErrors, &FQuestions});
}

TWin32Desktop::~TWin32Desktop() {
  SetCommands({});
  FAbout.reset();
  FSettings.reset();
  FTray.reset();
  SetInstanceWindow(nullptr);
  if (FWindow) {
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
  }
  // Workers still waiting for the main thread get an error instead of hanging.
  FMain->Shutdown();
}

void TWin32Desktop::Run() {
  MSG message;
  while (!FTerminated && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TWin32Desktop::Terminate() {
  FTerminated = true;
  PostQuitMessage(0);
}

void TWin32Desktop::RunCommand(const std::function<void()>& command) {
  if (!command) return;
  try {
    command();
  } catch (const std::exception& error) {
    // The commands report their own errors; this is the last guard before Windows.
    FErrors.ShowError(error.what());
  } catch (...) {
    FErrors.ShowError("Unknown error");
  }
}

LRESULT CALLBACK TWin32Desktop::WindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TWin32Desktop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || !self->FWindow) return DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TWin32Desktop::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (FTray && FTray->HandleMessage(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_CLOSE:
      // Closing the main window ends the program, as Exit does.
      RunCommand(Commands().Exit);
      return 0;
    case WM_DEVICECHANGE:
      // A port that arrives may be the reader that is waited for: try at once
      // rather than at the next retry.
      if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVNODES_CHANGED)
        RunCommand(Commands().DeviceArrived);
      return TRUE;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Log-off or shutdown: stop the server and close the port cleanly.
      if (wParam) RunCommand(Commands().Exit);
      return 0;
    default:
      return DefWindowProcW(FWindow, message, wParam, lParam);
  }
}

}  // namespace mervane
