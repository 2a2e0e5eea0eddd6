#include "ui/win32/window_metrics.h"

#include <vector>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {
int ScreenDpi() {
  static const int dpi = [] {
    HDC screen = GetDC(nullptr);
    int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return value > 0 ? value : 96;
  }();
  return dpi;
}
}  // namespace

int ScaleFromDpi96(int pixels) {
  return MulDiv(pixels, ScreenDpi(), 96);
}

TFont::TFont(bool bold, int heightAt96) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW font{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else {
    font.lfHeight = -ScaleFromDpi96(12);
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, L"Tahoma", LF_FACESIZE);
  }
  if (bold) font.lfWeight = FW_BOLD;
  if (heightAt96 > 0) font.lfHeight = -ScaleFromDpi96(heightAt96);
  FFont = CreateFontIndirectW(&font);
}

TFont::~TFont() {
  if (FFont) DeleteObject(FFont);
}

void CentreOnScreen(HWND window, int clientWidthAt96, int clientHeightAt96) {
  RECT frame{0, 0, ScaleFromDpi96(clientWidthAt96), ScaleFromDpi96(clientHeightAt96)};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + ((work.right - work.left) - width) / 2;
  const int top = work.top + ((work.bottom - work.top) - height) / 2;
  SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string WindowTextUtf8(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  return WideToUtf8(std::wstring(text.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0));
}

void SetWindowTextUtf8(HWND window, const std::string& text) {
  SetWindowTextW(window, Utf8ToWide(text).c_str());
}

}  // namespace mervane
