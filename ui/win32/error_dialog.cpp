#include "ui/win32/error_dialog.h"

#include <algorithm>

#include "platform/win32/wide_text.h"
#include "ui/win32/modal_window.h"

namespace mervane {

namespace {

constexpr int EndProgramId = 101;
constexpr int Margin = 12, IconSize = 32, ButtonHeight = 25;
constexpr int ContinueWidth = 100, EndWidth = 150, MinTextWidth = 260, MaxTextWidth = 520;

// Text size in 96-DPI pixels when drawn with font at most maxWidth wide.
SIZE MeasureText(const std::wstring& text, HFONT font, int maxWidth) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  RECT bounds{0, 0, ScaleFromDpi96(maxWidth), 0};
  DrawTextW(screen, text.c_str(), static_cast<int>(text.size()), &bounds,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  const int dpi = ScaleFromDpi96(96);
  return SIZE{MulDiv(bounds.right - bounds.left, 96, dpi) + 2,
              MulDiv(bounds.bottom - bounds.top, 96, dpi) + 2};
}

// A multi-line edit breaks lines only at CR LF.
std::string WithCrLf(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

class TErrorWindow : public TModalWindow {
 public:
  TErrorWindow(const std::string& title, const std::string& message, SIZE textSize)
      : TModalWindow(L"MervaneErrorDialog", title, Width(textSize), Height(textSize)) {
    HWND icon = AddControl(L"STATIC", "", SS_ICON, Margin, Margin, IconSize, IconSize);
    SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_ERROR)), 0);
    const int textLeft = Margin * 2 + IconSize;
    AddControl(L"EDIT", WithCrLf(message), ES_MULTILINE | ES_READONLY, textLeft, Margin,
               textSize.cx, textSize.cy);
    const int buttonsTop = Height(textSize) - Margin - ButtonHeight;
    const int right = Width(textSize) - Margin;
    AddControl(L"BUTTON", "Продолжить", WS_TABSTOP | BS_DEFPUSHBUTTON,
               right - EndWidth - 8 - ContinueWidth, buttonsTop, ContinueWidth, ButtonHeight, IDOK);
    AddControl(L"BUTTON", "Завершить программу", WS_TABSTOP | BS_PUSHBUTTON, right - EndWidth,
               buttonsTop, EndWidth, ButtonHeight, EndProgramId);
  }

 private:
  static int Width(SIZE text) { return Margin * 3 + IconSize + text.cx; }
  static int Height(SIZE text) {
    return Margin * 3 + std::max<int>(IconSize, text.cy) + ButtonHeight;
  }
  bool OnCommand(int id, int) override {
    if (id != EndProgramId) return false;
    EndModal(IDABORT);
    return true;
  }
};

}  // namespace

bool TWin32ErrorView::ShowError(const std::string& message) {
  TFont font;
  // A read-only edit shows the text, so that it can be selected and copied.
  SIZE size = MeasureText(Utf8ToWide(message), font.Handle(), MaxTextWidth);
  size.cx = std::max<LONG>(size.cx, MinTextWidth);
  TErrorWindow window(FTitle, message, size);
  MessageBeep(MB_ICONERROR);
  return window.RunModal() == IDABORT;
}

}  // namespace mervane
