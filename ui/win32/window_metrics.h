#pragma once

#include <windows.h>

#include <string>

namespace mervane {

// The sizes the windows lay out with are pixels at 96 DPI for the 9-point
// dialog font (12 pixels per em). The process is per-monitor DPI aware: each
// window lays itself out for the DPI of the monitor it is on, and for a larger
// dialog font (the system's text size setting) it grows with the text.

// The DPI of the whole screen (system DPI); 96 when it cannot be read.
int SystemDpi();
// The DPI of a window or a monitor; the system DPI on systems that do not
// know per-monitor DPI.
int DpiForWindow(HWND window);
int DpiForMonitor(HMONITOR monitor);

// The scale of the 96-DPI design sizes, as a DPI: the monitor's DPI, or more
// when the dialog font's em is larger than 12 pixels at 96 DPI would give.
int LayoutDpi(int dpi, int fontEmPixels);

// A window rectangle moved so that it lies on a work area; when it is larger,
// its top-left corner (title bar) stays on it.
RECT KeepOnWorkArea(const RECT& rect, const RECT& workArea);
// Where a window of size lands on a work area: centred, and kept on it.
RECT PlaceOnWorkArea(SIZE size, const RECT& workArea);
// The work area of the monitor under the mouse cursor.
RECT WorkAreaAtCursor();
// The work area of the monitor nearest to a rectangle.
RECT WorkAreaNear(const RECT& rect);

// The system's dialog (message) font for a DPI, plain or bold, optionally
// with a character height in pixels at that DPI.
LOGFONTW DialogFont(int dpi, bool bold = false, int heightPixels = 0);

// An owned font handle.
class TFont {
 public:
  TFont() = default;
  explicit TFont(const LOGFONTW& font) : FFont(CreateFontIndirectW(&font)) {}
  ~TFont() { Reset(); }
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;
  TFont(TFont&& other) noexcept : FFont(other.FFont) { other.FFont = nullptr; }
  TFont& operator=(TFont&& other) noexcept {
    if (this != &other) {
      Reset();
      FFont = other.FFont;
      other.FFont = nullptr;
    }
    return *this;
  }
  HFONT Handle() const { return FFont; }

 private:
  void Reset() {
    if (FFont) DeleteObject(FFont);
    FFont = nullptr;
  }
  HFONT FFont = nullptr;
};

// The em height (character height without internal leading) of a font, in pixels.
int FontEmPixels(HFONT font);

// Window text as UTF-8 (converted from UTF-16).
std::string WindowTextUtf8(HWND window);
void SetWindowTextUtf8(HWND window, const std::string& text);

}  // namespace mervane
