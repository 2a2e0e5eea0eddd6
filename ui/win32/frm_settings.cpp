/*
 * Shows the settings as three pages chosen in a tree and carries values between the controls and a
 * TSettingsValues. The constructor creates the controls once, mostly from the SettingsPages rows;
 * FPages records which belong to which page, FLockables ties controls of the first two pages to
 * settings, and FReaderRows does so for the chosen reader. ShowModal fills the controls, runs the
 * window and reads them back after OK, which OnCommand lets through once RefuseOk has no
 * objection. Reader changes go at once through StoreReader into the working copy FReaders, so the
 * controls can serve another reader.
 */
#include "ui/win32/frm_settings.h"

#include <commctrl.h>

#include <algorithm>

#include "app/settings_check.h"
#include "app/settings_pages.h"
#include "app/settings_table.h"
#include "platform/win32/wide_text.h"
#include "ui/win32/window_metrics.h"

namespace mervane {

namespace {

constexpr int TreeView1Id = 100;

// The window is wider and taller than it was first drawn (557 x 384): the
// readers page holds the list of readers above the chosen reader's settings
// and what it sends.
constexpr int ClientWidth = 640, ClientHeight = 510;
// The page control's area; its own tab strip is hidden, so a page is a frame
// with its controls, inset like a tab sheet.
constexpr int PageLeft = 144, PageTop = 24, PageWidth = 494, PageHeight = 446;
constexpr int SheetInset = 4;
// 24 + 446 + 8 = 478, so the 25 high footer buttons end at 503 of the 510 available.
constexpr int FooterTop = PageTop + PageHeight + 8;

// The kind of a control, by its window class.
bool IsClass(HWND control, const wchar_t* name) {
  // The buffer cuts names after 15 characters, which is enough for the short system names compared
  // here. Case is ignored because the system reports "Edit" where the code says "EDIT".
  wchar_t className[16] = {};
  GetClassNameW(control, className, 16);
  return lstrcmpiW(className, name) == 0;
}

void SetItems(HWND list, const std::vector<std::string>& items) {
  // The reset also drops the selection, so the caller has to set it again afterwards.
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items)
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
}

// The text of item index; empty for a list without it.
std::string ItemText(HWND list, int index) {
  // A bad index gives CB_ERR, which is -1, so the one test below covers both a missing and an
  // empty item.
  const int length = static_cast<int>(SendMessageW(list, CB_GETLBTEXTLEN, index, 0));
  if (length <= 0) return {};
  // One character more than the text, for the terminating null that CB_GETLBTEXT writes; the
  // resize cuts it off again.
  std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item.data()));
  item.resize(static_cast<std::size_t>(length));
  return WideToUtf8(item);
}

// A multi-line edit breaks lines at CR LF only.
std::string CrLf(const std::string& text) {
  // Expects lines ending in a bare LF: "a\nb" becomes "a\r\nb". A CR is added at each LF without
  // looking at the character before it.
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

}  // namespace

TFrmSettings::TFrmSettings(HWND owner, const std::string& applicationTitle)
    : TModalWindow(owner, L"TFrmSettings", applicationTitle + SettingsWindowCaption, ClientWidth,
                   ClientHeight) {
  // The tree's window class has to be registered before the first AddControl that uses it, or the
  // tree cannot be created.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  TreeView1 = AddControl(
      WC_TREEVIEWW, "", WS_TABSTOP | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT | TVS_DISABLEDRAGDROP, 8,
      8, 129, PageTop + PageHeight - 8, TreeView1Id, TFontRole::Regular, WS_EX_CLIENTEDGE);
  Label1 = AddControl(L"STATIC", "", SS_RIGHT | SS_NOPREFIX, PageLeft, 8, PageWidth - 3, 16, 0,
                      TFontRole::Bold);
  AddControl(L"STATIC", "", SS_ETCHEDFRAME, PageLeft, PageTop, PageWidth, PageHeight);

  // The three pages lie on top of each other at this one origin; ShowPage keeps them apart by
  // hiding the controls of the other two.
  const int x = PageLeft + SheetInset, y = PageTop + SheetInset;
  CreatePage(0, x, y);
  CreatePage(1, x, y);
  CreatePageReaders(x, y);

  Label2 = AddControl(L"STATIC", SettingsFootnote, SS_LEFT | SS_NOPREFIX, 16, FooterTop, 440, 17);
  AddControl(L"BUTTON", OkCaption, WS_TABSTOP | BS_DEFPUSHBUTTON, ClientWidth - 174, FooterTop, 75,
             25, IDOK);
  AddControl(L"BUTTON", CancelCaption, WS_TABSTOP | BS_PUSHBUTTON, ClientWidth - 86, FooterTop, 75,
             25, IDCANCEL);

  // Comes last because it shows page 0, which touches the controls of the three pages and Label1.
  FormCreate();
}

void TFrmSettings::FormCreate() {
  for (int page = 0; page < 3; ++page) {
    std::wstring text = Utf8ToWide(SettingsPages[static_cast<std::size_t>(page)].Caption);
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = text.data();
    insert.item.lParam = page;
    // The handles are kept by page number: SelectPage goes from number to node with them,
    // TreeView1Change from node to number.
    FNodes[page] = reinterpret_cast<HTREEITEM>(
        SendMessageW(TreeView1, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  }
  ShowPage(0);
  SendMessageW(TreeView1, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(FNodes[0]));
}

// Turns the rows of page 0 or 1 into controls from top to bottom, each kind of row moving top down
// by its own height. A new control must also be put into page: ShowPage knows only what is in
// FPages and would not hide it when another page is chosen.
void TFrmSettings::CreatePage(std::size_t index, int x, int y) {
  std::vector<HWND>& page = FPages[index];
  // One line, never wrapped: a wrapped second line would be cut off.
  auto note = [&](int left, int top, int width, DWORD align = SS_LEFTNOWORDWRAP) {
    return AddControl(L"STATIC", SetByAdminText, align | SS_NOPREFIX, left, top, width, 17);
  };
  constexpr int Right = 395;  // where a row's controls end
  int top = y + 16;
  // Lets a Wide row see whether it starts a run. Only the first of a run gets 4 extra pixels, so
  // two of them after a Field take 4 + 48 + 48 = 100.
  TSettingsRowKind previous = TSettingsRowKind::Field;
  for (const TSettingsRow& row : SettingsPages[index].Rows) {
    const std::string label = RowLabel(row);
    // Stays null for a row that names no setting. Wide and Field rows dereference it, so they must
    // name one that FindSetting knows.
    const TSettingInfo* setting = row.Setting ? FindSetting(row.Setting) : nullptr;
    switch (row.Kind) {
      case TSettingsRowKind::Autorun:
        // Not registered with AddLockable: FillValues and ReadValues handle this box by its own
        // handle, and ShowLocks does not touch it.
        ChkAutorun =
            AddControl(L"BUTTON", label, WS_TABSTOP | BS_AUTOCHECKBOX, x + 16, top, 360, 19);
        page.push_back(ChkAutorun);
        top += 26;
        break;
      case TSettingsRowKind::Hint:
        page.push_back(
            AddControl(L"STATIC", label, SS_LEFT | SS_NOPREFIX, x + 8, top, Right - 8, 51));
        top += 56;
        break;
      case TSettingsRowKind::State:
        // Whether clients can connect, read-only but reachable by Tab like
        // the reader's state.
        page.push_back(AddControl(L"STATIC", label, SS_LEFT | SS_NOPREFIX, x + 8, top, 82, 17));
        EdWebSocketState = AddControl(L"EDIT", "", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL,
                                      x + 90, top, Right - 90, 17);
        page.push_back(EdWebSocketState);
        top += 24;
        break;
      case TSettingsRowKind::Wide: {
        // Long: the edit takes the page's width below its label.
        if (previous != TSettingsRowKind::Wide) top += 4;
        page.push_back(AddControl(L"STATIC", label, SS_LEFT | SS_NOPREFIX, x + 8, top, 230, 17));
        HWND edit = AddControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, x + 8, top + 18, Right - 8,
                               23, 0, TFontRole::Regular, WS_EX_CLIENTEDGE);
        HWND beside = note(x + 240, top, Right - 240, SS_RIGHT);
        page.insert(page.end(), {edit, beside});
        AddLockable(setting->Name, edit, beside);
        top += 48;
        break;
      }
      case TSettingsRowKind::Field:
        if (setting->Shown == TSettingShown::Check) {
          HWND box =
              AddControl(L"BUTTON", label, WS_TABSTOP | BS_AUTOCHECKBOX, x + 8, top, 250, 19);
          // Below the box: beside it the note would be cut at larger text sizes.
          HWND below = note(x + 26, top + 20, Right - 26);
          page.insert(page.end(), {box, below});
          AddLockable(setting->Name, box, below);
          top += 44;
        } else {
          // The port is wide enough for a range ("65436-65535").
          const int width = setting->Name == std::string(SettingName::WebSocketIP)     ? 112
                            : setting->Name == std::string(SettingName::WebSocketPort) ? 96
                                                                                       : 275;
          page.push_back(AddControl(L"STATIC", label, SS_RIGHT, x + 8, top + 3, 110, 17));
          HWND edit = AddControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, x + 120, top, width, 23,
                                 0, TFontRole::Regular, WS_EX_CLIENTEDGE);
          HWND beside = note(x + 128 + width, top + 3, Right - 128 - width);
          page.insert(page.end(), {edit, beside});
          AddLockable(setting->Name, edit, beside);
          top += 32;
        }
        break;
    }
    previous = row.Kind;
  }
}

void TFrmSettings::SelectPage(int page) {
  // The number indexes FNodes and FPages, so anything outside 0 to 2 is ignored.
  if (page < 0 || page > 2) return;
  // Selecting the node that is already selected sends no TVN_SELCHANGEDW, so the page is also
  // shown directly.
  SendMessageW(TreeView1, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(FNodes[page]));
  ShowPage(page);
}

void TFrmSettings::OnNotify(const NMHDR& header) {
  // The cast holds for this notification code only: its header is the first member of an
  // NMTREEVIEWW.
  if (header.idFrom == TreeView1Id && header.code == TVN_SELCHANGEDW)
    TreeView1Change(reinterpret_cast<const NMTREEVIEWW&>(header).itemNew.hItem);
}

void TFrmSettings::TreeView1Change(HTREEITEM node) {
  // A handle that matches none of the nodes, such as null, leaves the current page as it is.
  for (int page = 0; page < 3; ++page)
    if (FNodes[page] == node) ShowPage(page);
}

void TFrmSettings::ShowPage(int page) {
  FActivePage = page;
  for (int other = 0; other < 3; ++other)
    for (HWND control : FPages[other]) ShowWindow(control, other == page ? SW_SHOW : SW_HIDE);
  // The loop above has just shown the page's notes along with its other controls, so the notes of
  // unlocked settings are hidden again here. Before that loop this would have no effect. Notes of
  // locked settings follow their page.
  for (const TLockable& lockable : FLockables)
    if (!lockable.Locked) ShowWindow(lockable.Note, SW_HIDE);
  for (const TReaderRow& row : FReaderRows)
    if (!row.Locked) ShowWindow(row.Note, SW_HIDE);
  SetWindowTextUtf8(Label1, SettingsPages[static_cast<std::size_t>(page)].Caption);
}

// Binds a control to its setting for FillValues, ReadValues and ShowLocks. They tell the kinds
// apart by window class: an EDIT holds the value as text, anything else is taken as a check box
// meaning "1" or "0".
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
  // Run again for the same page so that the notes follow the new Locked flags.
  ShowPage(FActivePage);
}

void TFrmSettings::FillValues(const TSettingsValues& values) {
  SendMessageW(ChkAutorun, BM_SETCHECK, values.Autorun ? BST_CHECKED : BST_UNCHECKED, 0);
  SetWindowTextUtf8(EdWebSocketState, values.ServerState);
  for (const TLockable& bound : FLockables) {
    // Both lookups are dereferenced unchecked, so a bound name must exist in the settings table
    // and have a field in TSettingsValues.
    const std::string& value = *FieldOf(values, *FindSetting(bound.Setting));
    if (IsClass(bound.Control, L"EDIT"))
      SetWindowTextUtf8(bound.Control, value);
    else
      SendMessageW(bound.Control, BM_SETCHECK, value == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  // A working copy: adding, removing and editing readers changes FReaders, and the caller's list
  // is replaced only by ReadValues.
  FReaders = values.Readers;
  FillReaderList();
  // -1 stands for no reader, which HasReader turns into disabled controls.
  ChooseReader(FReaders.empty() ? -1 : 0);
  ShowLocks(values);
}

void TFrmSettings::FitDeviceList() {
  // A long description is read whole in the open list.
  HDC dc = GetDC(CbComPortDevice);
  // A fresh device context carries the system's default font, so the box's own font is selected to
  // make the measured widths match the drawn ones.
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(CbComPortDevice, WM_GETFONT, 0, 0)));
  RECT box{};
  GetWindowRect(CbComPortDevice, &box);
  // Starting from the box's own width keeps the list from getting narrower than the box. With a
  // box of 240, a text of 300, a scroll bar of 17 and Scale(8) giving 8, the result is 300 + 17 +
  // 8 = 325.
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

void TFrmSettings::ReadValues(TSettingsValues& values) {
  values.Autorun = SendMessageW(ChkAutorun, BM_GETCHECK, 0, 0) == BST_CHECKED;
  for (const TLockable& bound : FLockables) {
    std::string& value = *FieldOf(values, *FindSetting(bound.Setting));
    if (IsClass(bound.Control, L"EDIT"))
      value = WindowTextUtf8(bound.Control);
    else
      value.assign(1, SendMessageW(bound.Control, BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0');
  }
  // Picks up the chosen reader's controls; changes to the other readers were stored in FReaders as
  // they were made.
  StoreReader();
  values.Readers = FReaders;
}

void TFrmSettings::ShowProblem(const std::string& problem) {
  // Label2 serves both texts: a problem takes the footnote's place until an empty one puts it
  // back, as ShowModal does on opening.
  SetWindowTextUtf8(Label2, problem.empty() ? SettingsFootnote : problem);
}

// Answering true means the command is dealt with here. A refused OK answers true and so leaves the
// window open; an accepted one answers false, leaving it to TModalWindow to end the modal run.
bool TFrmSettings::OnCommand(int id, int code) {
  // Measured as it opens: in the font of the monitor the window is on now.
  if (id == DeviceListId && code == CBN_DROPDOWN) FitDeviceList();
  if (id == ReaderListId && code == LBN_SELCHANGE) {
    ChooseReader(static_cast<int>(SendMessageW(LstReaders, LB_GETCURSEL, 0, 0)));
    return true;
  }
  if (id == AddReaderId && code == BN_CLICKED) {
    AddReader();
    return true;
  }
  if (id == RemoveReaderId && code == BN_CLICKED) {
    RemoveReader();
    return true;
  }
  // Row ids count up from ReaderRowId by one for each entry of FReaderRows: 8 rows would span
  // ReaderRowId to ReaderRowId + 7. The device list is tested apart because it has its own id.
  const bool readerRow =
      id == DeviceListId ||
      (id >= ReaderRowId && id < ReaderRowId + static_cast<int>(FReaderRows.size()));
  // One test serves the three control classes: a list reports CBN_SELCHANGE, an edit EN_CHANGE and
  // a check box BN_CLICKED.
  if (readerRow && (code == CBN_SELCHANGE || code == EN_CHANGE || code == BN_CLICKED)) {
    StoreReader();
    return true;
  }
  if (id != IDOK) return false;
  // Starts from what the window was opened with, so that fields without a control reach RefuseOk
  // unchanged.
  TSettingsValues values = FShown;
  ReadValues(values);
  const TRefusal refusal = RefuseOk(values);
  if (refusal.Problem.empty()) return false;
  ShowProblem(refusal.Problem);
  // A reader's setting: its row in the list first.
  if (refusal.Page == ReadersPage)
    for (std::size_t i = 0; i < FReaders.size(); ++i)
      if (FReaders[i].Slot == refusal.ReaderSlot) ChooseReader(static_cast<int>(i));
  // The page has to be on show before its control gets the focus, since controls of an inactive
  // page are hidden.
  SelectPage(static_cast<int>(refusal.Page));
  // Null when the refused row has no bound control; then switching the page and showing the
  // message has to do.
  if (HWND control = RowControl(refusal.Row)) {
    SetFocus(control);
    if (IsClass(control, L"EDIT")) SendMessageW(control, EM_SETSEL, 0, -1);
  }
  MessageBeep(MB_ICONWARNING);
  return true;
}

bool TFrmSettings::ShowModal(TSettingsValues& values) {
  // Kept for the whole run: OnCommand builds its check on it, FillDevices takes the device lists
  // from it and ShowReaderLocks the administrator's locks.
  FShown = values;
  // Lines come only while the window is open.
  for (TReaderLines& lines : FLines) lines.Clear();
  FillValues(values);
  ShowProblem({});
  const bool ok = RunModal() == IDOK;
  // After Cancel the caller's values stay as they were passed in.
  if (ok) ReadValues(values);
  for (TReaderLines& lines : FLines) lines.Clear();
  SetWindowTextUtf8(EdReaderLines, "");
  return ok;
}

void TFrmSettings::ShowReaderLine(std::size_t slot, const std::string& raw) {
  // Tested before slot is used as an index into FLines.
  if (!Shown() || slot >= MaxReaders) return;
  // Lines are filed by slot, not by list position. If the readers have slots 0, 1 and 2 and the
  // middle one is removed, slot 2 moves to position 1 and still finds its lines. Those of a reader
  // not on show wait here until FillReader displays them.
  FLines[slot].Add(raw);
  if (HasReader() && FReaders[static_cast<std::size_t>(FCurrent)].Slot == slot)
    SetWindowTextUtf8(EdReaderLines, CrLf(FLines[slot].Text()));
}

void TFrmSettings::CreatePageReaders(int x, int y) {
  std::vector<HWND>& page = FPages[ReadersPage];
  LstReaders =
      AddControl(L"LISTBOX", "", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, x + 8,
                 y + 8, 380, 74, ReaderListId, TFontRole::Regular, WS_EX_CLIENTEDGE);
  BtnAddReader = AddControl(L"BUTTON", AddReaderCaption, WS_TABSTOP | BS_PUSHBUTTON, x + 396, y + 8,
                            90, 25, AddReaderId);
  BtnRemoveReader = AddControl(L"BUTTON", RemoveReaderCaption, WS_TABSTOP | BS_PUSHBUTTON, x + 396,
                               y + 38, 90, 25, RemoveReaderId);
  page = {LstReaders, BtnAddReader, BtnRemoveReader};
  // The chosen reader's settings, one row every 26 pixels, as the page
  // description lists them.
  constexpr int LabelLeft = 8, ControlLeft = 98, WideControl = 240, NarrowControl = 100;
  // The list above ends at y + 8 + 74 = y + 82, which leaves a gap of 8.
  int top = y + 90;
  int id = ReaderRowId;
  for (const TSettingsRow& row : SettingsPages[ReadersPage].Rows) {
    if (row.Kind == TSettingsRowKind::State) {
      // The reader's state, read-only but reachable by Tab so it can be read
      // and copied; wrapped over two lines: a failure names the device and
      // the reason.
      page.push_back(AddControl(L"STATIC", RowLabel(row), SS_LEFT | SS_NOPREFIX, x + LabelLeft,
                                top + 3, 88, 17));
      EdReaderState = AddControl(L"EDIT", "", WS_TABSTOP | ES_READONLY | ES_MULTILINE,
                                 x + ControlLeft, top + 3, 380, 32);
      page.push_back(EdReaderState);
      top += 40;
      continue;
    }
    const TSettingInfo& setting = *FindSetting(row.Setting);
    HWND control = nullptr;
    int width = setting.Shown == TSettingShown::Choices && setting.Captions.empty() ? NarrowControl
                                                                                    : WideControl;
    if (setting.Shown == TSettingShown::Check) {
      control = AddControl(L"BUTTON", setting.Label, WS_TABSTOP | BS_AUTOCHECKBOX, x + ControlLeft,
                           top + 2, width, 19, id);
    } else {
      page.push_back(AddControl(L"STATIC", RowLabel(row), SS_LEFT | SS_NOPREFIX, x + LabelLeft,
                                top + 3, 88, 17));
      if (setting.Shown == TSettingShown::Text) {
        control = AddControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, x + ControlLeft, top, width,
                             23, id, TFontRole::Regular, WS_EX_CLIENTEDGE);
      } else {
        // The height of 240 is for the opened list; the closed box takes its height from the font.
        // The device list's own id lets OnCommand recognise its CBN_DROPDOWN.
        control = AddControl(L"COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                             x + ControlLeft, top, width, 240,
                             setting.Shown == TSettingShown::Devices ? DeviceListId : id);
        std::vector<std::string> captions;
        for (std::size_t i = 0; i < setting.Choices.size(); ++i)
          captions.push_back(ChoiceCaption(setting, i));
        SetItems(control, captions);
      }
    }
    // One line, never wrapped, beside the control.
    HWND note = AddControl(L"STATIC", SetByAdminText, SS_LEFTNOWORDWRAP | SS_NOPREFIX,
                           x + ControlLeft + width + 6, top + 3, 480 - ControlLeft - width, 17);
    page.push_back(control);
    page.push_back(note);
    // Keeps the address of the entry FindSetting returned, so that entry must live as long as the
    // window.
    FReaderRows.push_back({&setting, control, note});
    top += 26;
    ++id;
  }
  // FillReader, StoreReader and ShowReaderLocks single these two lists out by handle. The name is
  // compared as a std::string so that its text counts, not its address.
  for (const TReaderRow& row : FReaderRows) {
    if (row.Setting->Shown == TSettingShown::Devices) CbComPortDevice = row.Control;
    if (row.Setting->Name == std::string(SettingName::Kind)) CbReaderKind = row.Control;
  }
  page.push_back(AddControl(L"STATIC", ReaderLinesCaption, SS_LEFT | SS_NOPREFIX, x + LabelLeft,
                            top, 300, 17));
  // Ends at x + 8 + 478 = x + 486, in line with the buttons (396 + 90) and with the notes beside
  // wide controls (98 + 240 + 6 + 142).
  EdReaderLines = AddControl(
      L"EDIT", "", WS_TABSTOP | WS_VSCROLL | ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL,
      x + LabelLeft, top + 18, 478, 56, ReaderLinesId, TFontRole::Regular, WS_EX_CLIENTEDGE);
  page.push_back(EdReaderLines);
}

HWND TFrmSettings::RowControl(const std::string& setting) const {
  // Covers the controls bound in the two lists; the autorun box is in neither, so a row for it
  // gives null.
  for (const TReaderRow& row : FReaderRows)
    if (row.Setting->Name == setting) return row.Control;
  for (const TLockable& bound : FLockables)
    if (bound.Setting == setting) return bound.Control;
  return nullptr;
}

bool TFrmSettings::HasReader() const {
  // Guards the uses of FCurrent as an index. Besides the -1 of an empty list it rejects LB_ERR,
  // which LB_GETCURSEL gives when nothing is selected.
  return FCurrent >= 0 && FCurrent < static_cast<int>(FReaders.size());
}

void TFrmSettings::FillReaderList() {
  // Items are added in the order of FReaders, so a list position is also an index into it. The
  // reset loses the selection, hence the ChooseReader after each call.
  SendMessageW(LstReaders, LB_RESETCONTENT, 0, 0);
  for (const TReaderValues& reader : FReaders)
    SendMessageW(LstReaders, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(Utf8ToWide(ReaderListText(reader)).c_str()));
}

void TFrmSettings::ChooseReader(int index) {
  // The previous reader needs no saving here, as StoreReader ran at each of its changes.
  // LB_SETCURSEL sends no LBN_SELCHANGE, so this does not call itself through OnCommand.
  FCurrent = index;
  SendMessageW(LstReaders, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  FillReader();
}

void TFrmSettings::FillDevices(const std::string& kind, const std::string& device) {
  std::vector<std::string> texts;
  if (kind == ReaderKind::Pcsc) {
    // FDeviceNames runs parallel to the items shown, and StoreReader maps the chosen index back
    // through it. The first name pairs with EveryPcscReader. With readers A and B present and C
    // stored but away, the items are EveryPcscReader, A, B, C and item 3 is selected.
    FDeviceNames = {""};
    texts = {EveryPcscReader};
    for (const std::string& name : FShown.PcscReaders) FDeviceNames.push_back(name);
    // A reader away just now keeps its name.
    if (std::find(FDeviceNames.begin(), FDeviceNames.end(), device) == FDeviceNames.end())
      FDeviceNames.push_back(device);
    texts.insert(texts.end(), FDeviceNames.begin() + 1, FDeviceNames.end());
  } else {
    // The descriptions are used only if there is one for each device; with a different count an
    // index would point to the wrong name, so the plain names are shown.
    FDeviceNames = FShown.Devices;
    texts =
        FShown.DeviceTexts.size() == FShown.Devices.size() ? FShown.DeviceTexts : FShown.Devices;
  }
  SetItems(CbComPortDevice, texts);
  const auto at = std::find(FDeviceNames.begin(), FDeviceNames.end(), device);
  SendMessageW(CbComPortDevice, CB_SETCURSEL,
               at == FDeviceNames.end() ? static_cast<WPARAM>(CB_ERR)
                                        : static_cast<WPARAM>(at - FDeviceNames.begin()),
               0);
  FitDeviceList();
}

void TFrmSettings::FillReader() {
  // Setting an edit's text sends EN_CHANGE at once, which OnCommand passes to StoreReader. Without
  // this flag the half-filled controls would be read back over the reader being shown.
  FFilling = true;
  if (HasReader()) {
    const TReaderValues& reader = FReaders[static_cast<std::size_t>(FCurrent)];
    for (const TReaderRow& row : FReaderRows) {
      // ReaderField is a pointer to a member of TReaderValues, so one loop can serve the rows
      // whatever field they show.
      const std::string& value = reader.*row.Setting->ReaderField;
      if (IsClass(row.Control, L"EDIT")) {
        SetWindowTextUtf8(row.Control, value);
      } else if (IsClass(row.Control, L"BUTTON")) {
        SendMessageW(row.Control, BM_SETCHECK, value == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
      } else if (row.Control == CbComPortDevice) {
        FillDevices(reader.Kind, value);
      } else {
        // The stored text picks its item; one that is not there picks nothing.
        int found = CB_ERR;
        for (std::size_t i = 0; i < row.Setting->Choices.size(); ++i)
          if (value == row.Setting->Choices[i]) found = static_cast<int>(i);
        SendMessageW(row.Control, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
      }
    }
    SetWindowTextUtf8(EdReaderState, reader.State);
    SetWindowTextUtf8(EdReaderLines, CrLf(FLines[reader.Slot].Text()));
  } else {
    // The setting rows keep their last contents here; ShowReaderLocks disables them.
    SetWindowTextUtf8(EdReaderState, "");
    SetWindowTextUtf8(EdReaderLines, "");
  }
  FFilling = false;
  ShowReaderLocks();
}

void TFrmSettings::ShowReaderLocks() {
  // Without a reader the slot and kind below are mere placeholders: any is false, so nothing
  // counts as locked and the rows are disabled.
  const bool any = HasReader();
  const std::size_t slot = any ? FReaders[static_cast<std::size_t>(FCurrent)].Slot : 0;
  const std::string kind = any ? FReaders[static_cast<std::size_t>(FCurrent)].Kind : "";
  bool adminReader = false;
  for (TReaderRow& row : FReaderRows) {
    row.Locked =
        any && FShown.IsSetByAdmin(SlotSettingName(slot, ReaderSettingKey(row.Setting->Name)));
    // A single locked row is enough to keep the whole reader from being removed.
    adminReader = adminReader || row.Locked;
    // What the kind leaves unused: a PC/SC reader has no line settings, and
    // only text lines can be Mifare lines.
    bool used = true;
    // The kind list itself is left out of this rule; otherwise choosing PC/SC would disable the
    // one control that can switch back.
    if (row.Setting->Shown == TSettingShown::Choices && row.Control != CbReaderKind)
      used = kind != ReaderKind::Pcsc;
    if (row.Setting->Shown == TSettingShown::Check) used = kind == ReaderKind::Text;
    // An edit stays readable and selectable; a list has no read-only state.
    if (IsClass(row.Control, L"EDIT")) {
      SendMessageW(row.Control, EM_SETREADONLY, row.Locked, 0);
      EnableWindow(row.Control, any);
    } else {
      EnableWindow(row.Control, any && used && !row.Locked);
    }
  }
  // The first reader is today's and stays; the administrator's stay too.
  EnableWindow(BtnRemoveReader, any && slot != 0 && !adminReader);
  EnableWindow(BtnAddReader, FReaders.size() < MaxReaders);
  ShowPage(FActivePage);
}

void TFrmSettings::StoreReader() {
  if (FFilling || !HasReader()) return;
  TReaderValues& reader = FReaders[static_cast<std::size_t>(FCurrent)];
  // Taken before the loop, which overwrites Kind along with the other fields.
  const std::string kindBefore = reader.Kind;
  for (const TReaderRow& row : FReaderRows) {
    std::string& value = reader.*row.Setting->ReaderField;
    if (IsClass(row.Control, L"EDIT")) {
      value = WindowTextUtf8(row.Control);
    } else if (IsClass(row.Control, L"BUTTON")) {
      value.assign(1, SendMessageW(row.Control, BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0');
    } else {
      // The lists show captions; the setting is the item's stored text.
      const LRESULT index = SendMessageW(row.Control, CB_GETCURSEL, 0, 0);
      // With nothing selected index is negative and this cast gives a huge number; the tests below
      // check index >= 0 first.
      const std::size_t at = static_cast<std::size_t>(index);
      if (row.Control == CbComPortDevice)
        value = index >= 0 && at < FDeviceNames.size() ? FDeviceNames[at] : std::string();
      else
        value = index >= 0 && at < row.Setting->Choices.size() ? row.Setting->Choices[at] : "";
    }
  }
  if (reader.Kind != kindBefore) {
    // Serial ports and PC/SC readers are different lists: the device goes.
    reader.Device.clear();
    FFilling = true;
    FillDevices(reader.Kind, reader.Device);
    FFilling = false;
    // The new kind changes which rows are usable.
    ShowReaderLocks();
  }
  // The list's item follows the reader's device and name.
  SendMessageW(LstReaders, LB_DELETESTRING, static_cast<WPARAM>(FCurrent), 0);
  SendMessageW(LstReaders, LB_INSERTSTRING, static_cast<WPARAM>(FCurrent),
               reinterpret_cast<LPARAM>(Utf8ToWide(ReaderListText(reader)).c_str()));
  SendMessageW(LstReaders, LB_SETCURSEL, static_cast<WPARAM>(FCurrent), 0);
}

void TFrmSettings::AddReader() {
  const int added = AddNextReader(FReaders);
  // Negative means no reader was added; otherwise it is the new reader's index, which ChooseReader
  // needs after the list has been refilled.
  if (added < 0) return;
  FillReaderList();
  ChooseReader(added);
  SetFocus(CbComPortDevice);
}

void TFrmSettings::RemoveReader() {
  // Position 0 is refused here as well, independently of the button's state.
  if (FCurrent <= 0 || !HasReader()) return;
  // Done before the erase, while the entry still tells its slot, so that a reader given this slot
  // later does not start with old lines.
  FLines[FReaders[static_cast<std::size_t>(FCurrent)].Slot].Clear();
  FReaders.erase(FReaders.begin() + FCurrent);
  // Chooses the reader that moves into the gap, or the new last one: of three readers, removing
  // index 1 gives min(1, 1) = 1 and removing index 2 gives min(2, 1) = 1.
  const int next = std::min(FCurrent, static_cast<int>(FReaders.size()) - 1);
  FillReaderList();
  ChooseReader(next);
  // The remove button may just have been disabled by the new choice, and a disabled control that
  // held the focus would leave the keyboard without a target.
  SetFocus(LstReaders);
}

}  // namespace mervane
