#pragma once

#include <windows.h>

#include <string>

namespace mervane {

// Sizes in the window descriptions are pixels at 96 DPI; the process is DPI
// aware, so they are scaled here to the screen's DPI.
int ScaleFromDpi96(int pixels);

// The system's dialog font, plain or bold, optionally with a character height
// in pixels at 96 DPI. Owned by the caller (TFont).
class TFont {
 public:
  explicit TFont(bool bold = false, int heightAt96 = 0);
  ~TFont();
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;
  HFONT Handle() const { return FFont; }

 private:
  HFONT FFont = nullptr;
};

// Places a window of the given client size (96-DPI pixels, scaled) in the
// middle of the primary work area.
void CentreOnScreen(HWND window, int clientWidthAt96, int clientHeightAt96);

// Window text as UTF-8 (converted from UTF-16).
std::string WindowTextUtf8(HWND window);
void SetWindowTextUtf8(HWND window, const std::string& text);

}  // namespace mervane
