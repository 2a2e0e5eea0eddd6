#pragma once

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <array>
#include <string>
#include <vector>

#include "app/views.h"
#include "ui/win32/modal_window.h"

namespace mervane {

// The settings window: a tree of pages on the left, the page's name in bold
// above the page, three pages (Основные, Веб-сокет, COM-порт), a footnote and
// OK/Отмена. Created once; the page last chosen stays chosen.
class TFrmSettings : public TModalWindow, public ISettingsView {
 public:
  TFrmSettings(HWND owner, const std::string& applicationTitle);

  bool Visible() const override { return Shown(); }
  void BringToFront() override { ToFront(); }
  bool ShowModal(TSettingsValues& values) override;

  // The page shown (0 to 2); for tests and screenshots.
  int ActivePage() const { return FActivePage; }
  void SelectPage(int page);

 private:
  void FormCreate();
  void TreeView1Change(HTREEITEM node);
  void OnNotify(const NMHDR& header) override;
  // OK is refused while a field holds a value that cannot be stored: the
  // footnote names the field, which gets the focus on its page.
  bool OnCommand(int id, int code) override;
  void ShowProblem(const std::string& problem);
  // The port list as wide as its longest item needs when it opens.
  void FitDeviceList();
  void ShowPage(int page);

  // Binds control to setting; when the administrator set it, it is read-only
  // with note beside it.
  void AddLockable(const char* setting, HWND control, HWND note);
  void ShowLocks(const TSettingsValues& values);
  void FillValues(const TSettingsValues& values);
  void ReadValues(TSettingsValues& values) const;

  HWND TreeView1 = nullptr;
  HWND Label1 = nullptr;
  std::array<HTREEITEM, 3> FNodes{};
  std::array<std::vector<HWND>, 3> FPages;
  int FActivePage = 0;

  HWND ChkAutorun = nullptr;
  HWND EdWebSocketIP = nullptr;
  HWND EdWebSocketPort = nullptr;
  HWND EdWebSocketOrigins = nullptr;
  HWND EdWebSocketDeniedOrigins = nullptr;
  HWND ChkWebSocketSameUser = nullptr;
  HWND Label2 = nullptr;   // the footnote, or why OK was refused
  TSettingsValues FShown;  // what the window was opened with
  struct TLockable {
    const char* Setting;
    HWND Control;
    HWND Note;  // "задано администратором", hidden unless Locked
    bool Locked = false;
  };
  std::vector<TLockable> FLockables;
  HWND CbComPortDevice = nullptr;
  std::vector<std::string> FDeviceNames;  // the port name of each CbComPortDevice item
  HWND CbComPortBaudRate = nullptr;
  HWND CbComPortDataBits = nullptr;
  HWND CbComPortStopBits = nullptr;
  HWND CbComPortParity = nullptr;
  HWND CbComPortFlowControl = nullptr;
  HWND EdReaderState = nullptr;
  HWND EdWebSocketState = nullptr;
};

}  // namespace mervane
