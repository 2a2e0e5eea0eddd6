#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/win32/window_metrics.h"

namespace mervane {

// The program's modal windows that are open now, newest last (main thread).
// A command that would open another window brings the newest one to the
// front instead, and an error dialog is owned by it so it shows above it.
HWND TopModalWindow();
void BringWindowToFront(HWND window);

// Keeps a window on the open list for its lifetime.
class TOpenModalWindow {
 public:
  explicit TOpenModalWindow(HWND window);
  ~TOpenModalWindow();
  TOpenModalWindow(const TOpenModalWindow&) = delete;
  TOpenModalWindow& operator=(const TOpenModalWindow&) = delete;

 private:
  HWND FWindow;
};

// A top-level dialog window shown modally, the way the program's windows are:
// owned by the hidden main window, created once and hidden between showings,
// its own message loop while shown (the program's other windows are disabled
// meanwhile; tray, worker calls and hand-overs keep running). It is a dialog
// of a private class, so the system's dialog manager handles Tab, Enter (on
// the focused button, else the default one) and Esc. Sizes are 96-DPI design
// pixels; each showing places the window on the monitor under the cursor and
// lays it out for that monitor's DPI and the dialog font, and so does a move
// to a monitor with another DPI.
class TModalWindow {
 public:
  TModalWindow(HWND owner, const wchar_t* className, const std::string& caption, int clientWidth,
               int clientHeight);
  virtual ~TModalWindow();
  TModalWindow(const TModalWindow&) = delete;
  TModalWindow& operator=(const TModalWindow&) = delete;

  HWND Handle() const { return FWindow; }
  bool Shown() const;
  void ToFront();

  // Shows the window and runs its loop until EndModal, the close box (Cancel)
  // or the end of the program (WM_QUIT, passed on; Cancel). Answers IDOK or
  // IDCANCEL. The window is hidden again when this returns.
  int RunModal();
  void EndModal(int result) { FModalResult = result; }

  // The DPI the window is laid out for, and a design size scaled to it.
  int LayoutDpi() const { return FLayoutDpi; }
  int Scale(int designPixels) const { return MulDiv(designPixels, FLayoutDpi, 96); }
  // Lays the window out for a monitor DPI (also what WM_DPICHANGED does).
  void ApplyDpi(int dpi);

 protected:
  enum class TFontRole { Regular, Bold, Title };
  HWND AddControl(const wchar_t* className, const std::string& text, DWORD style, int x, int y,
                  int width, int height, int id = 0, TFontRole font = TFontRole::Regular,
                  DWORD exStyle = 0);
  void SetClientSize(int clientWidth, int clientHeight);
  HFONT Font(TFontRole role) const;
  // Control notifications; IDOK and IDCANCEL end the loop unless handled here.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  virtual void OnNotify(const NMHDR& /*header*/) {}
  // Called just before the window is shown.
  virtual void BeforeShow() {}

 private:
  struct TControl {
    HWND Window;
    RECT Design;
    TFontRole Font;
  };
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  SIZE FrameSize() const;
  void PlaceAtCursor();

  HWND FWindow = nullptr;
  int FClientWidth;
  int FClientHeight;
  int FLayoutDpi = 96;
  TFont FRegularFont, FBoldFont, FTitleFont;
  std::vector<TControl> FControls;
  int FModalResult = 0;
};

}  // namespace mervane
