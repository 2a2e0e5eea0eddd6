#pragma once

#include <windows.h>

#include <string>

#include "ui/win32/window_metrics.h"

namespace mervane {

// A top-level window shown modally, the way the program's windows are: created
// once and hidden between showings, its own message loop while shown (the
// program's other windows are disabled meanwhile; tray, worker calls and
// hand-overs keep running), Enter/Esc/Tab handled as in a dialog box. Sizes
// are 96-DPI pixels, scaled.
class TModalWindow {
 public:
  TModalWindow(const wchar_t* className, const std::string& caption, int clientWidth,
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

 protected:
  HWND AddControl(const wchar_t* className, const std::string& text, DWORD style, int x, int y,
                  int width, int height, int id = 0, HFONT font = nullptr, DWORD exStyle = 0);
  // Control notifications; IDOK and IDCANCEL end the loop unless handled here.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  virtual void OnNotify(const NMHDR& /*header*/) {}
  // Called just before the window is shown.
  virtual void BeforeShow() {}

  TFont FFont;
  int FClientWidth;
  int FClientHeight;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  HWND FWindow = nullptr;
  int FModalResult = 0;
};

}  // namespace mervane
