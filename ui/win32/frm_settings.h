#pragma once

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <array>
#include <string>
#include <vector>

#include "app/reader_lines.h"
#include "app/views.h"
#include "ui/win32/modal_window.h"

namespace mervane {

struct TSettingInfo;

// The settings window: a tree of pages on the left, the page's name in bold
// above the page, the pages of SettingsPages (Основные, Веб-сокет,
// Считыватели), a footnote and OK/Отмена. Created once; the page last chosen
// stays chosen. The readers page edits the reader chosen in its list.
class TFrmSettings : public TModalWindow, public ISettingsView {
 public:
  TFrmSettings(HWND owner, const std::string& applicationTitle);

  bool Visible() const override { return Shown(); }
  void BringToFront() override { ToFront(); }
  bool ShowModal(TSettingsValues& values) override;
  void ShowReaderLine(std::size_t slot, const std::string& raw) override;

  // Control ids of the readers page, for tests and scripts: its list, its
  // buttons, what the reader sends, the device list, and the reader's other
  // settings from ReaderRowId on in the order of the page's description.
  static constexpr int DeviceListId = 101, ReaderListId = 102, AddReaderId = 103,
                       RemoveReaderId = 104, ReaderLinesId = 105, ReaderRowId = 110;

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

  // A page of SettingsPages but the readers', its rows laid out from the
  // page's top left corner (x, y).
  void CreatePage(std::size_t index, int x, int y);
  // Binds control to setting; when the administrator set it, it is read-only
  // with note beside it.
  void AddLockable(const char* setting, HWND control, HWND note);
  void ShowLocks(const TSettingsValues& values);
  void FillValues(const TSettingsValues& values);
  void ReadValues(TSettingsValues& values);

  // The readers page: the list, and the reader chosen in it.
  void CreatePageReaders(int x, int y);
  bool HasReader() const;
  // The control of a page's row, by the setting it names.
  HWND RowControl(const std::string& setting) const;
  void FillReaderList();
  void FillReader();
  // What the controls hold, into the reader chosen; its list item follows.
  void StoreReader();
  // The device list for the kind chosen: serial ports, or PC/SC readers.
  void FillDevices(const std::string& kind, const std::string& device);
  void ShowReaderLocks();
  void ChooseReader(int index);
  void AddReader();
  void RemoveReader();

  HWND TreeView1 = nullptr;
  HWND Label1 = nullptr;
  std::array<HTREEITEM, 3> FNodes{};
  std::array<std::vector<HWND>, 3> FPages;
  int FActivePage = 0;

  HWND ChkAutorun = nullptr;
  HWND Label2 = nullptr;   // the footnote, or why OK was refused
  TSettingsValues FShown;  // what the window was opened with
  struct TLockable {
    const char* Setting;
    HWND Control;
    HWND Note;  // "задано администратором", hidden unless Locked
    bool Locked = false;
  };
  std::vector<TLockable> FLockables;
  // A row of the readers page: the first reader's setting it stands for.
  struct TReaderRow {
    const TSettingInfo* Setting;
    HWND Control;
    HWND Note;
    bool Locked = false;
  };
  std::vector<TReaderRow> FReaderRows;
  std::vector<TReaderValues> FReaders;
  int FCurrent = -1;      // FReaders' index of the reader chosen
  bool FFilling = false;  // the controls are being filled, not edited
  std::array<TReaderLines, MaxReaders> FLines;
  HWND LstReaders = nullptr;
  HWND BtnAddReader = nullptr;
  HWND BtnRemoveReader = nullptr;
  HWND CbReaderKind = nullptr;
  HWND CbComPortDevice = nullptr;
  std::vector<std::string> FDeviceNames;  // the device of each CbComPortDevice item
  HWND EdReaderState = nullptr;
  HWND EdReaderLines = nullptr;
  HWND EdWebSocketState = nullptr;
};

}  // namespace mervane
