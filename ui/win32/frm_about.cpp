/*
 * Lays out a fixed-size window of static texts and one default button in the constructor, leaving
 * its display and modal loop to the base class.
 */
#include "ui/win32/frm_about.h"

#include "app/log.h"

namespace mervane {

namespace {
// Inner spacing of the window on every side.
constexpr int Spacing = 10;
constexpr int Width = 431, Height = 277;
}  // namespace

TFrmAbout::TFrmAbout(HWND owner, const std::string& applicationTitle, const std::string& appVersion)
    : TModalWindow(owner, L"TFrmAbout", applicationTitle + " - О программе", Width, Height) {
  const int inner = Width - 2 * Spacing;
  AddControl(L"STATIC", applicationTitle, SS_RIGHT | SS_NOPREFIX, Spacing, Spacing, inner, 30, 0,
             TFontRole::Title);
  AddControl(L"STATIC", "Версия: " + appVersion, SS_RIGHT | SS_CENTERIMAGE | SS_NOPREFIX, Spacing,
             Spacing + 30, inner, 17);
  AddControl(L"STATIC",
             "Программа предназначена для связи системы \"Тэрна\" с подключенным к COM-порту "
             "оборудованием",
             SS_CENTER | SS_NOPREFIX, Spacing, Spacing + 30 + 17 + 40, inner, 60);
  // A path wider than the window gets an ellipsis in place of its middle, so the file name stays
  // readable.
  AddControl(L"STATIC", "Журнал: " + LogFilePathText(), SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS,
             Spacing, 200, inner, 17);
  // Ends at 344 + 75 = 419 and 240 + 25 = 265, 12 short of both window edges.
  AddControl(L"BUTTON", "Закрыть", WS_TABSTOP | BS_DEFPUSHBUTTON, 344, 240, 75, 25, IDOK);
}

}  // namespace mervane
