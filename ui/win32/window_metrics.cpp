/*
 * Works out DPI values, work-area rectangles and dialog fonts for laying out windows, and moves
 * window text between UTF-8 and UTF-16. The per-monitor DPI calls are looked up at run time and
 * fall back to the system DPI, which is read once and cached. A font made from DialogFont can be
 * measured with FontEmPixels, whose result LayoutDpi turns into the scale for the design sizes.
 */
#include "ui/win32/window_metrics.h"

#include <algorithm>
#include <vector>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

// The design sizes fit the 9-point dialog font at 96 DPI: 12 pixels per em.
constexpr int DesignFontEm = 12;

// Per-monitor DPI calls exist from Windows 8.1 (shcore) and 10 1607 (user32);
// they are looked up so that the program still starts on Windows 7.
using TGetDpiForWindow = UINT(WINAPI*)(HWND);
using TGetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using TSystemParametersInfoForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
constexpr int MdtEffectiveDpi = 0;

// Null when user32.dll does not export the name, so callers test the pointer first. T must match
// the real signature, as the casts check nothing.
template <typename T>
T User32Function(const char* name) {
  return reinterpret_cast<T>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

int SystemDpi() {
  static const int dpi = [] {
    HDC screen = GetDC(nullptr);
    int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return value > 0 ? value : 96;
  }();
  return dpi;
}

int DpiForWindow(HWND window) {
  static const auto getDpi = User32Function<TGetDpiForWindow>("GetDpiForWindow");
  // A missing function and a null window both become 0 and so end in SystemDpi.
  const UINT dpi = getDpi && window ? getDpi(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

int DpiForMonitor(HMONITOR monitor) {
  static const auto getDpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");  // kept for the life of the process
    return shcore ? reinterpret_cast<TGetDpiForMonitor>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 0, y = 0;
  if (getDpi && monitor && SUCCEEDED(getDpi(monitor, MdtEffectiveDpi, &x, &y)) && y > 0)
    return static_cast<int>(y);
  return SystemDpi();
}

int LayoutDpi(int dpi, int fontEmPixels) {
  // An em of 16 pixels at 96 DPI gives 16 * 96 / 12 = 128, so the layout grows by a third; an em
  // of 12 leaves it at 96.
  return std::max(dpi, MulDiv(fontEmPixels, 96, DesignFontEm));
}

RECT KeepOnWorkArea(const RECT& rect, const RECT& work) {
  const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
  // The inner min pulls the far edge in, and the outer max has the last word. On a work area from
  // 0 to 1000, a window 300 wide at 900 moves to 700; one 1200 wide would get -200 and ends at 0.
  const LONG left = std::max(work.left, std::min(rect.left, work.right - width));
  const LONG top = std::max(work.top, std::min(rect.top, work.bottom - height));
  return RECT{left, top, left + width, top + height};
}

RECT PlaceOnWorkArea(SIZE size, const RECT& work) {
  const LONG left = work.left + ((work.right - work.left) - size.cx) / 2;
  const LONG top = work.top + ((work.bottom - work.top) - size.cy) / 2;
  return KeepOnWorkArea(RECT{left, top, left + size.cx, top + size.cy}, work);
}

namespace {
RECT WorkAreaOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor && GetMonitorInfoW(monitor, &info)) return info.rcWork;
  // Filled with the primary screen's size first, so there is a usable rectangle even if the next
  // call fails.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}
}  // namespace

RECT WorkAreaAtCursor() {
  POINT cursor{};
  GetCursorPos(&cursor);
  return WorkAreaOf(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST));
}

RECT WorkAreaNear(const RECT& rect) {
  return WorkAreaOf(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST));
}

LOGFONTW DialogFont(int dpi, bool bold, int heightPixels) {
  static const auto forDpi =
      User32Function<TSystemParametersInfoForDpi>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW font{};
  if (forDpi &&
      forDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, static_cast<UINT>(dpi))) {
    font = metrics.lfMessageFont;
  } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    // Given for the system DPI.
    font = metrics.lfMessageFont;
    // The height is negative and MulDiv keeps the sign: -12 at a system DPI of 96 becomes -18 for
    // 144.
    font.lfHeight = MulDiv(font.lfHeight, dpi, SystemDpi());
  } else {
    // A negative lfHeight asks for a character height; a positive one would mean the cell height,
    // which includes internal leading.
    font.lfHeight = -MulDiv(DesignFontEm, dpi, 96);
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, L"Tahoma", LF_FACESIZE);
  }
  if (bold) font.lfWeight = FW_BOLD;
  if (heightPixels > 0) font.lfHeight = -heightPixels;
  return font;
}

int FontEmPixels(HFONT font) {
  HDC screen = GetDC(nullptr);
  if (!screen) return DesignFontEm;
  HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW metrics{};
  const bool got = GetTextMetricsW(screen, &metrics) != FALSE;
  // The font must be deselected before the DC goes back, since a font still selected into a DC
  // must not be deleted.
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return got ? metrics.tmHeight - metrics.tmInternalLeading : DesignFontEm;
}

std::string WindowTextUtf8(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
  // The reported length can exceed the real text, so the count actually copied sets the string's
  // size.
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  return WideToUtf8(std::wstring(text.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0));
}

void SetWindowTextUtf8(HWND window, const std::string& text) {
  SetWindowTextW(window, Utf8ToWide(text).c_str());
}

}  // namespace mervane
