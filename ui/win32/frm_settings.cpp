#include "ui/win32/frm_settings.h"

#include <commctrl.h>

#include <algorithm>

#include "app/settings_check.h"
#include "app/settings_table.h"
#include "platform/win32/wide_text.h"
#include "serial/serial_settings.h"
#include "ui/win32/window_metrics.h"

namespace mervane {

namespace {

constexpr int TreeView1Id = 100;
constexpr int DeviceListId = 101;
constexpr const char* PageCaptions[3] = {"Основные", "Веб-сокет", "COM-порт"};

// The page control's area; its own tab strip is hidden, so a page is a frame
// with its controls, inset like a tab sheet.
constexpr int PageLeft = 144, PageTop = 24, PageWidth = 411, PageHeight = 320;
constexpr int SheetInset = 4;
constexpr const char* Footnote = "* Для применения требуется перезапуск программы";

// The kind of a control, by its window class.
bool IsClass(HWND control, const wchar_t* name) {
  wchar_t className[16] = {};
  GetClassNameW(control, className, 16);
  return lstrcmpiW(className, name) == 0;
}

template <std::size_t N>
std::vector<std::string> Texts(const std::array<const char*, N>& table) {
  return std::vector<std::string>(table.begin(), table.end());
}

void SetItems(HWND list, const std::vector<std::string>& items) {
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items)
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
}

// The text of item index; empty for a list without it.
std::string ItemText(HWND list, int index) {
  const int length = static_cast<int>(SendMessageW(list, CB_GETLBTEXTLEN, index, 0));
  if (length <= 0) return {};
  std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item.data()));
  item.resize(static_cast<std::size_t>(length));
  return WideToUtf8(item);
}

// Selects the item equal to text; nothing is selected when there is none.
// (CB_FINDSTRINGEXACT would also match a text that differs in case.)
void SelectText(HWND list, const std::string& text) {
  const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  int found = CB_ERR;
  for (int i = 0; i < count && found == CB_ERR; ++i)
    if (ItemText(list, i) == text) found = i;
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
}

std::string SelectedText(HWND list) {
  const int index = static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
  return index == CB_ERR ? std::string() : ItemText(list, index);
}

}  // namespace

TFrmSettings::TFrmSettings(HWND owner, const std::string& applicationTitle)
    : TModalWindow(owner, L"TFrmSettings", applicationTitle + " - Настройки", 557, 384) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  TreeView1 = AddControl(WC_TREEVIEWW, "",
                         WS_TABSTOP | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT | TVS_DISABLEDRAGDROP,
                         8, 8, 129, 336, TreeView1Id, TFontRole::Regular, WS_EX_CLIENTEDGE);
  Label1 = AddControl(L"STATIC", "", SS_RIGHT | SS_NOPREFIX, 144, 8, 408, 16, 0, TFontRole::Bold);
  AddControl(L"STATIC", "", SS_ETCHEDFRAME, PageLeft, PageTop, PageWidth, PageHeight);

  const int x = PageLeft + SheetInset, y = PageTop + SheetInset;
  // Основные
  ChkAutorun = AddControl(L"BUTTON", "Запуск приложение при входе в систему",
                          WS_TABSTOP | BS_AUTOCHECKBOX, x + 16, y + 16, 360, 19);
  FPages[0] = {ChkAutorun};
  // Веб-сокет
  HWND hostLabel = AddControl(L"STATIC", "* Хост вебсокета: ", SS_RIGHT, x + 8, y + 19, 110, 17);
  EdWebSocketIP = AddControl(L"EDIT", "localhost", WS_TABSTOP | ES_AUTOHSCROLL, x + 120, y + 16,
                             112, 23, 0, TFontRole::Regular, WS_EX_CLIENTEDGE);
  HWND portLabel = AddControl(L"STATIC", "* Порт вебсокета: ", SS_RIGHT, x + 8, y + 51, 110, 17);
  EdWebSocketPort = AddControl(L"EDIT", "8072", WS_TABSTOP | ES_AUTOHSCROLL, x + 120, y + 48, 56,
                               23, 0, TFontRole::Regular, WS_EX_CLIENTEDGE);
  // One line, never wrapped: a wrapped second line would be cut off.
  auto note = [&](int left, int top, int width, DWORD align = SS_LEFTNOWORDWRAP) {
    return AddControl(L"STATIC", SetByAdminText, align | SS_NOPREFIX, left, top, width, 17);
  };
  HWND hostNote = note(x + 240, y + 19, 155);
  HWND portNote = note(x + 184, y + 51, 211);
  // The origin lists are applied at once, so they have no "*"; they are
  // long, so each takes the page's width below its label.
  HWND originsLabel = AddControl(
      L"STATIC", "Разрешённые источники (Origin):", SS_LEFT | SS_NOPREFIX, x + 8, y + 84, 230, 17);
  HWND originsNote = note(x + 240, y + 84, 155, SS_RIGHT);
  EdWebSocketOrigins = AddControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, x + 8, y + 102, 387, 23,
                                  0, TFontRole::Regular, WS_EX_CLIENTEDGE);
  HWND deniedLabel = AddControl(L"STATIC", "Запрещённые источники:", SS_LEFT | SS_NOPREFIX, x + 8,
                                y + 132, 230, 17);
  HWND deniedNote = note(x + 240, y + 132, 155, SS_RIGHT);
  EdWebSocketDeniedOrigins = AddControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, x + 8, y + 150,
                                        387, 23, 0, TFontRole::Regular, WS_EX_CLIENTEDGE);
  HWND originsHint =
      AddControl(L"STATIC", WebSocketOriginsHint, SS_LEFT | SS_NOPREFIX, x + 8, y + 180, 387, 51);
  ChkWebSocketSameUser =
      AddControl(L"BUTTON", SameUserCaption, WS_TABSTOP | BS_AUTOCHECKBOX, x + 8, y + 236, 250, 19);
  // Below the box: beside it the note would be cut at larger text sizes.
  HWND sameUserNote = note(x + 26, y + 256, 369);
  // Whether clients can connect, read-only but reachable by Tab like the
  // reader's state.
  HWND stateLabel =
      AddControl(L"STATIC", "Состояние: ", SS_LEFT | SS_NOPREFIX, x + 8, y + 280, 82, 17);
  EdWebSocketState =
      AddControl(L"EDIT", "", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, x + 90, y + 280, 305, 17);
  FPages[1] = {hostLabel,    EdWebSocketIP,      portLabel,        EdWebSocketPort,
               originsLabel, EdWebSocketOrigins, deniedLabel,      EdWebSocketDeniedOrigins,
               originsHint,  stateLabel,         EdWebSocketState, hostNote,
               portNote,     originsNote,        deniedNote,       ChkWebSocketSameUser,
               sameUserNote};
  AddLockable(SettingName::WebSocketIP, EdWebSocketIP, hostNote);
  AddLockable(SettingName::WebSocketPort, EdWebSocketPort, portNote);
  AddLockable(SettingName::WebSocketOrigins, EdWebSocketOrigins, originsNote);
  AddLockable(SettingName::WebSocketDeniedOrigins, EdWebSocketDeniedOrigins, deniedNote);
  AddLockable(SettingName::WebSocketSameUser, ChkWebSocketSameUser, sameUserNote);
  // COM-порт: one row every 28 pixels from 24. The columns stand 40 pixels
  // left of where they were first drawn (labels at 56, lists at 138), so that
  // the port list, which names each port's device, shows a whole name.
  constexpr int LabelLeft = 16, ListLeft = 98, ListRight = 395;
  const char* labels[6] = {
      "Имя порта: ", "Baud rate: ", "Data bits: ", "Stop bits: ", "Parity: ", "Flow Control: "};
  const char* settings[6] = {SettingName::Device,   SettingName::BaudRate,
                             SettingName::DataBits, SettingName::StopBits,
                             SettingName::Parity,   SettingName::FlowControl};
  HWND* lists[6] = {&CbComPortDevice,   &CbComPortBaudRate, &CbComPortDataBits,
                    &CbComPortStopBits, &CbComPortParity,   &CbComPortFlowControl};
  for (int row = 0; row < 6; ++row) {
    const int top = y + 24 + 28 * row;
    FPages[2].push_back(
        AddControl(L"STATIC", labels[row], SS_LEFT, x + LabelLeft, top + 3, 82, 17));
    // The port list shows each port's device beside its name: as wide as the page allows.
    *lists[row] =
        AddControl(L"COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, x + ListLeft, top,
                   row == 0 ? ListRight - ListLeft : 100, 240, row == 0 ? DeviceListId : 0);
    FPages[2].push_back(*lists[row]);
    // The port list fills its row: its note goes above it.
    HWND rowNote = row == 0 ? note(x + ListLeft, top - 20, ListRight - ListLeft)
                            : note(x + ListLeft + 106, top + 3, 160);
    FPages[2].push_back(rowNote);
    AddLockable(settings[row], *lists[row], rowNote);
  }
  // The reader's state, read-only but reachable by Tab so it can be read and copied.
  const int stateTop = y + 24 + 28 * 6;
  FPages[2].push_back(
      AddControl(L"STATIC", "Состояние: ", SS_LEFT, x + LabelLeft, stateTop + 3, 82, 17));
  // Wrapped over three lines: a failure names the device and the system's reason.
  EdReaderState = AddControl(L"EDIT", "", WS_TABSTOP | ES_READONLY | ES_MULTILINE, x + ListLeft,
                             stateTop + 3, ListRight - ListLeft, 48);
  FPages[2].push_back(EdReaderState);
  SetItems(CbComPortBaudRate, Texts(BaudRateTexts));
  SetItems(CbComPortDataBits, Texts(DataBitsTexts));
  SetItems(CbComPortStopBits, Texts(StopBitsTexts));
  SetItems(CbComPortParity, Texts(ParityTexts));
  SetItems(CbComPortFlowControl, Texts(FlowControlTexts));

  Label2 = AddControl(L"STATIC", Footnote, SS_LEFT | SS_NOPREFIX, 16, 352, 360, 17);
  AddControl(L"BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 383, 352, 75, 25, IDOK);
  AddControl(L"BUTTON", "Отмена", WS_TABSTOP | BS_PUSHBUTTON, 471, 352, 75, 25, IDCANCEL);

  FormCreate();
}

void TFrmSettings::FormCreate() {
  for (int page = 0; page < 3; ++page) {
    std::wstring text = Utf8ToWide(PageCaptions[page]);
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = text.data();
    insert.item.lParam = page;
    FNodes[page] = reinterpret_cast<HTREEITEM>(
        SendMessageW(TreeView1, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  }
  ShowPage(0);
  SendMessageW(TreeView1, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(FNodes[0]));
}

void TFrmSettings::SelectPage(int page) {
  if (page < 0 || page > 2) return;
  SendMessageW(TreeView1, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(FNodes[page]));
  ShowPage(page);
}

void TFrmSettings::OnNotify(const NMHDR& header) {
  if (header.idFrom == TreeView1Id && header.code == TVN_SELCHANGEDW)
    TreeView1Change(reinterpret_cast<const NMTREEVIEWW&>(header).itemNew.hItem);
}

void TFrmSettings::TreeView1Change(HTREEITEM node) {
  for (int page = 0; page < 3; ++page)
    if (FNodes[page] == node) ShowPage(page);
}

void TFrmSettings::ShowPage(int page) {
  FActivePage = page;
  for (int other = 0; other < 3; ++other)
    for (HWND control : FPages[other]) ShowWindow(control, other == page ? SW_SHOW : SW_HIDE);
  for (const TLockable& lockable : FLockables)
    if (!lockable.Locked) ShowWindow(lockable.Note, SW_HIDE);
  SetWindowTextUtf8(Label1, PageCaptions[page]);
}

void TFrmSettings::AddLockable(const char* setting, HWND control, HWND note) {
  FLockables.push_back({setting, control, note});
}

void TFrmSettings::ShowLocks(const TSettingsValues& values) {
  for (TLockable& lockable : FLockables) {
    lockable.Locked = values.IsSetByAdmin(lockable.Setting);
    // An edit stays readable and selectable; a list has no read-only state.
    if (IsClass(lockable.Control, L"EDIT"))
      SendMessageW(lockable.Control, EM_SETREADONLY, lockable.Locked, 0);
    else
      EnableWindow(lockable.Control, !lockable.Locked);
  }
  ShowPage(FActivePage);
}

void TFrmSettings::FillValues(const TSettingsValues& values) {
  SendMessageW(ChkAutorun, BM_SETCHECK, values.Autorun ? BST_CHECKED : BST_UNCHECKED, 0);
  SetWindowTextUtf8(EdReaderState, values.ReaderState);
  SetWindowTextUtf8(EdWebSocketState, values.ServerState);
  for (const TLockable& bound : FLockables) {
    const TSettingInfo* setting = FindSetting(bound.Setting);
    const std::string& value = values.*setting->Field;
    if (IsClass(bound.Control, L"EDIT")) {
      SetWindowTextUtf8(bound.Control, value);
    } else if (IsClass(bound.Control, L"BUTTON")) {
      SendMessageW(bound.Control, BM_SETCHECK, value == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
    } else if (setting->Shown != TSettingShown::Devices) {
      SelectText(bound.Control, value);
    } else {
      FDeviceNames = values.Devices;
      SetItems(bound.Control, values.DeviceTexts.size() == values.Devices.size()
                                  ? values.DeviceTexts
                                  : values.Devices);
      const auto at = std::find(FDeviceNames.begin(), FDeviceNames.end(), value);
      SendMessageW(bound.Control, CB_SETCURSEL,
                   at == FDeviceNames.end() ? static_cast<WPARAM>(CB_ERR)
                                            : static_cast<WPARAM>(at - FDeviceNames.begin()),
                   0);
    }
  }
  FitDeviceList();
  ShowLocks(values);
}

void TFrmSettings::FitDeviceList() {
  // A long description is read whole in the open list.
  HDC dc = GetDC(CbComPortDevice);
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(CbComPortDevice, WM_GETFONT, 0, 0)));
  RECT box{};
  GetWindowRect(CbComPortDevice, &box);
  int width = box.right - box.left;
  const int count = static_cast<int>(SendMessageW(CbComPortDevice, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const std::wstring item = Utf8ToWide(ItemText(CbComPortDevice, i));
    SIZE size{};
    GetTextExtentPoint32W(dc, item.c_str(), static_cast<int>(item.size()), &size);
    width = std::max(width, static_cast<int>(size.cx) + GetSystemMetrics(SM_CXVSCROLL) + Scale(8));
  }
  SelectObject(dc, old);
  ReleaseDC(CbComPortDevice, dc);
  SendMessageW(CbComPortDevice, CB_SETDROPPEDWIDTH, width, 0);
}

void TFrmSettings::ReadValues(TSettingsValues& values) const {
  values.Autorun = SendMessageW(ChkAutorun, BM_GETCHECK, 0, 0) == BST_CHECKED;
  for (const TLockable& bound : FLockables) {
    const TSettingInfo* setting = FindSetting(bound.Setting);
    std::string& value = values.*setting->Field;
    if (IsClass(bound.Control, L"EDIT")) {
      value = WindowTextUtf8(bound.Control);
    } else if (IsClass(bound.Control, L"BUTTON")) {
      value.assign(1, SendMessageW(bound.Control, BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0');
    } else if (setting->Shown != TSettingShown::Devices) {
      value = SelectedText(bound.Control);
    } else {
      // The list shows descriptions; the setting is the port's name.
      const LRESULT device = SendMessageW(bound.Control, CB_GETCURSEL, 0, 0);
      value = device >= 0 && static_cast<std::size_t>(device) < FDeviceNames.size()
                  ? FDeviceNames[static_cast<std::size_t>(device)]
                  : std::string();
    }
  }
}

void TFrmSettings::ShowProblem(const std::string& problem) {
  SetWindowTextUtf8(Label2, problem.empty() ? Footnote : problem);
}

bool TFrmSettings::OnCommand(int id, int code) {
  // Measured as it opens: in the font of the monitor the window is on now.
  if (id == DeviceListId && code == CBN_DROPDOWN) FitDeviceList();
  if (id != IDOK) return false;
  TSettingsValues values = FShown;
  ReadValues(values);
  const TSettingInfo* field = nullptr;
  const std::string problem = SettingsValuesProblem(values, &field);
  if (problem.empty()) return false;
  ShowProblem(problem);
  for (const TLockable& bound : FLockables) {
    if (bound.Setting != std::string(field->Name)) continue;
    for (int page = 0; page < 3; ++page)
      if (std::find(FPages[page].begin(), FPages[page].end(), bound.Control) != FPages[page].end())
        SelectPage(page);
    SetFocus(bound.Control);
    if (IsClass(bound.Control, L"EDIT")) SendMessageW(bound.Control, EM_SETSEL, 0, -1);
  }
  MessageBeep(MB_ICONWARNING);
  return true;
}

bool TFrmSettings::ShowModal(TSettingsValues& values) {
  FShown = values;
  FillValues(values);
  ShowProblem({});
  if (RunModal() != IDOK) return false;
  ReadValues(values);
  return true;
}

}  // namespace mervane
