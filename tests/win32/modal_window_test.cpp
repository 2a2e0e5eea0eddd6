// The program's windows as dialogs: placement on the work area, layout for a
// DPI and a dialog font, and the error dialog's place above the open window.
#include "ui/win32/modal_window.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include "ui/win32/error_dialog.h"
#include "ui/win32/frm_about.h"
#include "ui/win32/frm_settings.h"

namespace mervane {
namespace {

TEST(WindowMetrics, LayoutFollowsTheLargerOfDpiAndDialogFont) {
  struct {
    int Dpi, FontEm, Expected;
  } cases[] = {
      {96, 12, 96},    // the design: 9-point font at 96 DPI
      {96, 11, 96},    // a smaller font never shrinks the window below the design
      {144, 18, 144},  // 150 % scaling
      {96, 18, 144},   // larger text at 96 DPI grows the window with the text
      {192, 18, 192},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LayoutDpi(c.Dpi, c.FontEm), c.Expected) << c.Dpi << " " << c.FontEm;
}

TEST(WindowMetrics, WindowsAreCentredOnTheWorkAreaAndKeptOnIt) {
  const RECT work{-1920, 40, 0, 1080};  // a monitor left of the primary one, panel on top
  RECT at = PlaceOnWorkArea(SIZE{600, 400}, work);
  EXPECT_EQ(at.left, -1260);
  EXPECT_EQ(at.top, 360);
  EXPECT_EQ(at.right - at.left, 600);

  // Larger than the work area: the title bar stays reachable.
  at = PlaceOnWorkArea(SIZE{2500, 1200}, work);
  EXPECT_EQ(at.left, -1920);
  EXPECT_EQ(at.top, 40);

  // Left where a monitor used to be: moved back onto this one.
  at = KeepOnWorkArea(RECT{500, -300, 1100, 100}, work);
  EXPECT_EQ(at.left, -600);
  EXPECT_EQ(at.top, 40);
  EXPECT_EQ(at.bottom - at.top, 400);
}

TEST(ModalWindow, AMoveToAMonitorOfAnotherDpiLaysTheWindowOutForIt) {
  TFrmAbout about(nullptr, "Мервейн", "1.0.1 Build 24");
  HWND close = FindWindowExW(about.Handle(), nullptr, L"BUTTON", nullptr);
  ASSERT_NE(close, nullptr);

  RECT suggested{100, 100, 1100, 800};
  SendMessageW(about.Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192),
               reinterpret_cast<LPARAM>(&suggested));
  EXPECT_GE(about.LayoutDpi(), 192);
  RECT client{}, button{};
  GetClientRect(about.Handle(), &client);
  GetClientRect(close, &button);
  EXPECT_EQ(client.right, about.Scale(431));
  EXPECT_EQ(client.bottom, about.Scale(277));
  EXPECT_EQ(button.right, about.Scale(75));
  // The font follows: the button's text is drawn at least twice as high as at 96 DPI.
  const auto font = reinterpret_cast<HFONT>(SendMessageW(close, WM_GETFONT, 0, 0));
  EXPECT_GE(FontEmPixels(font), 2 * FontEmPixels(TFont(DialogFont(96)).Handle()) - 1);
}

// Runs inside the settings window's modal loop: raises an error, and from
// inside the error dialog's loop records where it stands and ends it with
// "Завершить программу".
struct TErrorOverWindow {
  TWin32ErrorView* Errors;
  HWND Settings;
  HWND Dialog = nullptr;
  HWND Owner = nullptr;
  HWND Top = nullptr;
  bool Ended = false;
};
TErrorOverWindow* Scenario = nullptr;

BOOL CALLBACK FindErrorDialog(HWND window, LPARAM) {
  wchar_t title[64];
  if (IsWindowVisible(window) && GetWindowTextW(window, title, 64) &&
      std::wstring(title) == L"Мервейн")
    Scenario->Dialog = window;
  return TRUE;
}

void CALLBACK InspectErrorDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), FindErrorDialog, 0);
  if (!Scenario->Dialog) return;  // not shown yet
  KillTimer(nullptr, timer);
  Scenario->Owner = GetWindow(Scenario->Dialog, GW_OWNER);
  Scenario->Top = TopModalWindow();
  // The end button: a task dialog's or the plain dialog's.
  SendMessageW(Scenario->Dialog, TDM_CLICK_BUTTON, 101, 0);
  if (IsWindowVisible(Scenario->Dialog))
    PostMessageW(Scenario->Dialog, WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), 0);
}

void CALLBACK RaiseError(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  SetTimer(nullptr, 0, 50, InspectErrorDialog);
  Scenario->Ended = Scenario->Errors->ShowError("Could not open device \\\\.\\COM7");
  PostMessageW(Scenario->Settings, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

TEST(ErrorDialog, AnErrorWhileAWindowIsOpenIsOwnedByItAndEndsTheProgramWhenAsked) {
  for (bool taskDialog : {true, false}) {
    TFrmSettings settings(nullptr, "Мервейн");
    TWin32ErrorView errors("Мервейн");
    errors.UseTaskDialog(taskDialog);
    TErrorOverWindow scenario{&errors, settings.Handle()};
    Scenario = &scenario;
    SetTimer(nullptr, 0, 50, RaiseError);
    TSettingsValues values;
    EXPECT_FALSE(settings.ShowModal(values));
    Scenario = nullptr;

    ASSERT_NE(scenario.Dialog, nullptr) << taskDialog;
    EXPECT_EQ(scenario.Owner, settings.Handle()) << taskDialog;
    EXPECT_EQ(scenario.Top, scenario.Dialog) << "tray commands bring the dialog forward";
    EXPECT_TRUE(scenario.Ended) << taskDialog;
    EXPECT_EQ(TopModalWindow(), nullptr);
  }
}

}  // namespace
}  // namespace mervane
