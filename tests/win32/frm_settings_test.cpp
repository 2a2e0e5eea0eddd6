/*
 * Drives the real settings window through its modal loop without a user. Each test fills a
 * TSettingsValues, posts clicks and keys to the thread's message queue, and calls ShowModal, whose
 * loop then handles them in the order they were posted. What the window did is read from the
 * values given back and from the texts, styles and enabled state of its controls. The controls
 * outlive each showing, so a test can inspect them after the window closes, or open the same
 * window again with other values.
 */
#include "ui/win32/frm_settings.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/settings_table.h"
#include "platform/win32/wide_text.h"

// GCC 12 reports a false -Wrestrict inside std::string assignments at -O2
// (GCC bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

namespace mervane {
namespace {

// One reader in slot 0 with a value in each line setting the tests compare. Its port is the middle
// one of Devices, so a list that simply selected its first item would give back COM1 and fail.
TSettingsValues SomeValues() {
  TSettingsValues values;
  values.Autorun = true;
  values.WebSocketIP = "127.0.0.1";
  values.WebSocketPort = "8072";
  values.Devices = {"COM1", "COM10", "COM2"};
  TReaderValues& reader = AddReader(values, 0);
  reader.Device = "COM10";
  reader.BaudRate = "115200";
  reader.DataBits = "7";
  reader.StopBits = "1.5";
  reader.Parity = "Even";
  reader.FlowControl = "HardWare";
  reader.State = "нет устройства, жду подключения";
  values.WebSocketOrigins = "http://127.0.0.1:8080 https://terna.example";
  return values;
}

// Presses a button of the window once its modal loop runs.
void PressWhenShown(TFrmSettings& window, int button) {
  // Posted, not sent: a sent click would be handled at once, before ShowModal has loaded the
  // values. Posted, it waits in the queue, so call this before ShowModal; without a closing button
  // queued, ShowModal would keep waiting for one.
  PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

// The values make a full round trip through the controls: loaded, shown, read back on OK.
// ShowModal's result tells OK (true) from Cancel (false).
TEST(FrmSettings, OkGivesBackWhatTheWindowShowsAndCancelGivesNothing) {
  TFrmSettings window(nullptr, "Мервейн");
  EXPECT_EQ(WindowTextUtf8(window.Handle()), "Мервейн - Настройки");
  EXPECT_FALSE(window.Visible());

  TSettingsValues values = SomeValues();
  PressWhenShown(window, IDOK);
  ASSERT_TRUE(window.ShowModal(values));
  EXPECT_FALSE(window.Visible());
  TSettingsValues expected = SomeValues();
  EXPECT_EQ(values.Autorun, expected.Autorun);
  EXPECT_EQ(values.WebSocketIP, expected.WebSocketIP);
  EXPECT_EQ(values.Readers[0].Device, "COM10");
  EXPECT_EQ(values.Readers[0].BaudRate, "115200");
  EXPECT_EQ(values.Readers[0].DataBits, "7");
  EXPECT_EQ(values.Readers[0].StopBits, "1.5");
  EXPECT_EQ(values.Readers[0].Parity, "Even");
  EXPECT_EQ(values.Readers[0].FlowControl, "HardWare");
  EXPECT_EQ(values.WebSocketOrigins, expected.WebSocketOrigins);

  TSettingsValues cancelled = SomeValues();
  cancelled.WebSocketPort = "9999";
  PressWhenShown(window, IDCANCEL);
  EXPECT_FALSE(window.ShowModal(cancelled));
}

TEST(FrmSettings, TheReaderStateIsShownReadOnlyAndOnlyTheRestartFieldsAreMarked) {
  TFrmSettings window(nullptr, "Мервейн");
  TSettingsValues values = SomeValues();
  PressWhenShown(window, IDCANCEL);
  window.ShowModal(values);
  std::vector<std::pair<std::string, LONG_PTR>> controls;
  // The enumeration also descends into nested children, so the controls of the pages not in front
  // are included.
  EnumChildWindows(
      window.Handle(),
      [](HWND child, LPARAM data) -> BOOL {
        // A Windows callback can't capture, so the vector travels as the LPARAM; decltype only
        // names its type and needs no capture.
        reinterpret_cast<decltype(controls)*>(data)->emplace_back(
            WindowTextUtf8(child), GetWindowLongPtrW(child, GWL_STYLE));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&controls));
  bool stateShown = false;
  std::vector<std::string> marked;
  for (const auto& [text, style] : controls) {
    // The state field is recognised by its text, so stateShown stays false both when the text is
    // missing and when its field can be edited.
    if (text == values.Readers[0].State) stateShown = (style & ES_READONLY) != 0;
    if (!text.empty() && text[0] == '*') marked.push_back(text);
  }
  EXPECT_TRUE(stateShown);
  // The origin list is applied at once; the server's address and port at the next start.
  EXPECT_EQ(marked, (std::vector<std::string>{"* Хост вебсокета: ", "* Порт вебсокета: ",
                                              "* Для применения требуется перезапуск программы"}));
}

// A control as it was when listed; Text and Style don't follow later changes, while Window stays
// usable for asking again.
struct TControl {
  HWND Window;
  std::string Text;
  LONG_PTR Style;
};
std::vector<TControl> Controls(HWND window) {
  std::vector<TControl> controls;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<TControl>*>(data)->push_back(
            {child, WindowTextUtf8(child), GetWindowLongPtrW(child, GWL_STYLE)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&controls));
  return controls;
}
// The first control whose whole text matches, hidden ones included, or null. A drop-down list
// matches by its selected item, which is how the baud rate's list is found by "115200".
HWND ControlWithText(HWND window, const std::string& text) {
  for (const TControl& control : Controls(window))
    if (control.Text == text) return control.Window;
  return nullptr;
}

// One administrator's setting is on page 1 (the origins) and one on page 2 (the baud rate), so
// each page must show exactly one note.
TEST(FrmSettings, TheAdministratorsSettingsAreReadOnlyWithTheirNoteAndOkKeepsThem) {
  TFrmSettings window(nullptr, "Мервейн");
  TSettingsValues values = SomeValues();
  values.WebSocketDeniedOrigins = "https://evil.example";
  values.SetByAdmin = {"websocket.origins", "comport.baudrate"};
  // Notes seen on each page: the one beside the administrator's setting there.
  for (int page : {1, 2}) {
    window.SelectPage(page);
    PressWhenShown(window, IDCANCEL);
    window.ShowModal(values);
    int notes = 0;
    // The style bit belongs to the control itself. IsWindowVisible would be false for all of them
    // here, because the window is hidden again once ShowModal returns.
    for (const TControl& control : Controls(window.Handle()))
      if (control.Text == "задано администратором" && (control.Style & WS_VISIBLE)) ++notes;
    EXPECT_EQ(notes, 1) << "page " << page;
  }
  // Looked up once, while the texts still match; the handles are kept because the typing below
  // changes the text of the denied list.
  HWND origins = ControlWithText(window.Handle(), values.WebSocketOrigins);
  HWND denied = ControlWithText(window.Handle(), values.WebSocketDeniedOrigins);
  HWND baudRate = ControlWithText(window.Handle(), "115200");
  ASSERT_TRUE(origins && denied && baudRate);
  // An edit field is locked by its read-only style, which leaves its text selectable; a drop-down
  // list has no such style and is disabled instead.
  EXPECT_NE(GetWindowLongPtrW(origins, GWL_STYLE) & ES_READONLY, 0);
  EXPECT_EQ(GetWindowLongPtrW(denied, GWL_STYLE) & ES_READONLY, 0);
  EXPECT_FALSE(IsWindowEnabled(baudRate));

  // A key typed into each list, then OK: only the user's list takes it.
  window.SelectPage(1);
  // Both keys are queued ahead of OK, so they reach the fields before the values are read back.
  PostMessageW(origins, WM_CHAR, L'x', 0);
  PostMessageW(denied, WM_CHAR, L'x', 0);
  PressWhenShown(window, IDOK);
  // A copy, so that values still holds the texts from before the typing to compare with.
  TSettingsValues given = values;
  ASSERT_TRUE(window.ShowModal(given));
  EXPECT_EQ(given.WebSocketOrigins, values.WebSocketOrigins);
  EXPECT_NE(given.WebSocketDeniedOrigins, values.WebSocketDeniedOrigins);
  EXPECT_EQ(given.Readers[0].BaudRate, "115200");

  // Without them, everything is editable again.
  TSettingsValues plain = SomeValues();
  // The same window is used again on purpose: the locks set by the earlier showings must be
  // lifted, not just left out of a new window.
  PressWhenShown(window, IDCANCEL);
  window.ShowModal(plain);
  EXPECT_EQ(GetWindowLongPtrW(origins, GWL_STYLE) & ES_READONLY, 0);
  EXPECT_TRUE(IsWindowEnabled(baudRate));
}

// A list can only give back one of its items, so a stored text it doesn't offer comes back empty;
// the host is a typed field and keeps any text that passes the check on OK.
TEST(FrmSettings, TextsThatAreNotAmongTheItemsSelectNothingAndReadBackEmpty) {
  TFrmSettings window(nullptr, "Мервейн");
  TSettingsValues values = SomeValues();
  values.Devices = {};  // no ports present
  values.Readers[0].Device = "COM3";
  values.Readers[0].BaudRate = "12345";
  values.Readers[0].Parity = "none";  // the items are matched exactly
  values.WebSocketIP = "Host-1.example";
  PressWhenShown(window, IDOK);
  ASSERT_TRUE(window.ShowModal(values));
  EXPECT_EQ(values.Readers[0].Device, "");
  EXPECT_EQ(values.Readers[0].BaudRate, "");
  EXPECT_EQ(values.Readers[0].Parity, "");
  EXPECT_EQ(values.WebSocketIP, "Host-1.example");  // typed text is kept as it is
}

TEST(FrmSettings, OkRefusesAValueThatCannotBeStoredNamingItsFieldOnItsPage) {
  TFrmSettings window(nullptr, "Мервейн");
  // Starting on another page makes the later check of page 1 prove that the refusal itself moved
  // there.
  window.SelectPage(0);
  TSettingsValues values = SomeValues();
  values.WebSocketIP = "хост с пробелом";
  // OK stays refused; Cancel then closes.
  PressWhenShown(window, IDOK);
  // Queued behind OK: the refused OK leaves the loop running, and this ends it. Were OK accepted,
  // ShowModal would return true and the check below would fail.
  PressWhenShown(window, IDCANCEL);
  EXPECT_FALSE(window.ShowModal(values));
  // The message appears as a control's text and names the field, the refused value and the reason.
  EXPECT_NE(ControlWithText(window.Handle(),
                            "Хост вебсокета: «хост с пробелом» — не IP-адрес и не имя хоста"),
            nullptr);
  EXPECT_EQ(window.ActivePage(), 1);

  // The administrator's value is not the user's to mend; the footnote is back.
  values.SetByAdmin = {"websocket.ip"};
  // The host is still the one refused above; only its being set by the administrator lets OK
  // through now.
  PressWhenShown(window, IDOK);
  EXPECT_TRUE(window.ShowModal(values));
  EXPECT_NE(ControlWithText(window.Handle(), "* Для применения требуется перезапуск программы"),
            nullptr);
}

TEST(FrmSettings, TheSameUserBoxIsBoundToItsSettingAndLockedByTheAdministrator) {
  TFrmSettings window(nullptr, "Мервейн");
  window.SelectPage(1);
  HWND box = ControlWithText(window.Handle(), "Только программы этого пользователя");
  ASSERT_NE(box, nullptr);
  // For example, {"1", false, "0"}: the box opens checked, the click clears it, and OK gives back
  // "0". In the last case no click is posted, the box is disabled, and "1" comes back unchanged.
  struct Case {
    const char* shown;
    bool byAdmin;
    const char* given;
  } cases[] = {{"1", false, "0"}, {"0", false, "1"}, {"1", true, "1"}};
  // One window serves all cases, so each showing must load its own state over what the previous
  // one left.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + (c.byAdmin ? " by the administrator" : ""));
    TSettingsValues values = SomeValues();
    values.WebSocketSameUser = c.shown;
    if (c.byAdmin) values.SetByAdmin = {"websocket.sameuser"};
    // A click on the box where it takes one, then OK.
    if (!c.byAdmin) PostMessageW(box, BM_CLICK, 0, 0);
    PressWhenShown(window, IDOK);
    ASSERT_TRUE(window.ShowModal(values));
    EXPECT_EQ(IsWindowEnabled(box) == FALSE, c.byAdmin);
    int notes = 0;
    for (const TControl& control : Controls(window.Handle()))
      if (control.Text == "задано администратором" && (control.Style & WS_VISIBLE)) ++notes;
    EXPECT_EQ(notes, c.byAdmin ? 1 : 0);
    EXPECT_EQ(values.WebSocketSameUser, c.given);
  }
}

// The page is kept by the window object, not by the values: closing, even with Cancel, doesn't
// reset it to 0.
TEST(FrmSettings, ThePageLastChosenIsShownAgainAtTheNextOpening) {
  TFrmSettings window(nullptr, "Мервейн");
  EXPECT_EQ(window.ActivePage(), 0);
  window.SelectPage(2);
  TSettingsValues values = SomeValues();
  PressWhenShown(window, IDCANCEL);
  window.ShowModal(values);
  EXPECT_EQ(window.ActivePage(), 2);
}

// The port list shows each port's device; the keyboard moves through it as
// before, and the setting given back is the port name alone.
TEST(FrmSettings, ThePortListShowsTheDevicesAndGivesBackTheNameTheKeyboardChose) {
  TFrmSettings window(nullptr, "Мервейн");
  TSettingsValues values = SomeValues();
  values.Devices = {"COM1", "COM10", "COM2"};
  values.DeviceTexts = {"COM1", "COM10 — USB Serial Port (0403:6001)",
                        "COM2 — USB-SERIAL CH340 (1A86:7523)"};
  values.Readers[0].Device = "COM10";
  HWND list = nullptr;
  // Carries the address of list through the LPARAM, so the callback can store the handle it finds.
  struct Search {
    HWND* Found;
  } search{&list};
  // Shown once so that the list holds the values; its text is the selected item.
  window.SelectPage(2);
  PressWhenShown(window, IDCANCEL);
  window.ShowModal(values);
  EnumChildWindows(
      window.Handle(),
      [](HWND child, LPARAM data) -> BOOL {
        if (WindowTextUtf8(child) != "COM10 — USB Serial Port (0403:6001)") return TRUE;
        *reinterpret_cast<Search*>(data)->Found = child;
        // Ends the enumeration at the first match.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  ASSERT_NE(list, nullptr) << "the selected port shown with its device";
  // Open, the list is as wide as its longest item.
  HDC dc = GetDC(list);
  // The text must be measured in the list's own font; a fresh device context has the default one,
  // and the width would not compare.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
  const std::wstring longest = Utf8ToWide(values.DeviceTexts[1]);
  SIZE text{};
  GetTextExtentPoint32W(dc, longest.c_str(), static_cast<int>(longest.size()), &text);
  // The old font goes back before the context is released, since the font belongs to the list.
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  EXPECT_GE(SendMessageW(list, CB_GETDROPPEDWIDTH, 0, 0), text.cx);
  // Moves the selection from COM10, item 1, to the next item, COM2. The order is that of Devices,
  // and the result must be "COM2" without the device text.
  PostMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
  PressWhenShown(window, IDOK);
  ASSERT_TRUE(window.ShowModal(values));
  EXPECT_EQ(values.Readers[0].Device, "COM2");
}

// Passes the control's handle as lParam, as a real notification from that control does.
void Command(TFrmSettings& window, int id, int code) {
  PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(id, code),
               reinterpret_cast<LPARAM>(GetDlgItem(window.Handle(), id)));
}
// Picks item index of a list of the readers page, as a click would.
void Pick(TFrmSettings& window, int id, int index) {
  // Setting the selection by message raises no change notification, so the window would not learn
  // of it; the matching one is posted right after. List boxes and drop-down lists have different
  // messages for both.
  PostMessageW(GetDlgItem(window.Handle(), id),
               id == TFrmSettings::ReaderListId ? LB_SETCURSEL : CB_SETCURSEL,
               static_cast<WPARAM>(index), 0);
  Command(window, id, id == TFrmSettings::ReaderListId ? LBN_SELCHANGE : CBN_SELCHANGE);
}
// The readers page's rows, as the page description orders them.
constexpr int KindRow = TFrmSettings::ReaderRowId, NameRow = TFrmSettings::ReaderRowId + 7;

TEST(FrmSettings, TheReadersListAddsAndRemovesReadersEachEditedOnItsOwn) {
  TFrmSettings window(nullptr, "Мервейн");
  window.SelectPage(2);
  TSettingsValues values = SomeValues();
  values.PcscReaders = {"ACS ACR122U 00 00"};
  // Slots 0 and 2 are taken, so adding must fill the gap at slot 1, between the two, rather than
  // go to the end.
  TReaderValues& exit = AddReader(values, 2);
  exit.Device = "COM2";
  exit.Kind = "framed";
  exit.Name = "Выход";
  // Added: reader 2, made a PC/SC reader named "Kassa"; then reader 3 removed.
  Command(window, TFrmSettings::AddReaderId, BN_CLICKED);
  // These posts act on the reader just added, which the Add click leaves selected. All go through
  // one queue, so kind, device and name are set in this order.
  Pick(window, KindRow, 2);
  Pick(window, TFrmSettings::DeviceListId, 1);
  for (wchar_t c : std::wstring(L"Kassa"))
    PostMessageW(GetDlgItem(window.Handle(), NameRow), WM_CHAR, c, 0);
  // With the added reader in the middle, item 2 is the one in slot 2; Remove acts on the selected
  // item.
  Pick(window, TFrmSettings::ReaderListId, 2);
  Command(window, TFrmSettings::RemoveReaderId, BN_CLICKED);
  PressWhenShown(window, IDOK);
  ASSERT_TRUE(window.ShowModal(values));
  ASSERT_EQ(values.Readers.size(), 2u);
  EXPECT_EQ(values.Readers[0].Device, "COM10");
  EXPECT_EQ(values.Readers[0].Parity, "Even");
  const TReaderValues& added = values.Readers[1];
  // Slots count from 0 and the titles from 1, so slot 1 is shown as "Считыватель 2".
  EXPECT_EQ(added.Slot, 1u);
  EXPECT_EQ(added.Kind, "pcsc");
  EXPECT_EQ(added.Device, "ACS ACR122U 00 00");
  EXPECT_EQ(added.Name, "Kassa");
  EXPECT_EQ(added.BaudRate, "9600");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window.Handle(), KindRow + 2))) << "no line settings";
  HWND list = GetDlgItem(window.Handle(), TFrmSettings::ReaderListId);
  std::vector<std::string> items;
  for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
    // The length excludes the terminator; LB_GETTEXT writes its zero over the one that the string
    // already keeps after its last character.
    std::wstring item(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    items.push_back(WideToUtf8(item));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Считыватель 1: COM10",
                                             "Считыватель 2: ACS ACR122U 00 00 — Kassa"}));
}

// The timer callback can't capture, so the window and the text it reads pass through these
// globals. Watched must be set before the modal loop runs and is only good while that test's
// window exists.
TFrmSettings* Watched = nullptr;
std::string LinesSeen;

TEST(FrmSettings, AnAdministratorsReaderIsLockedAndWhatReadersSendIsShownOnlyWhileOpen) {
  TFrmSettings window(nullptr, "Мервейн");
  window.SelectPage(2);
  TSettingsValues values = SomeValues();
  AddReader(values, 3).Device = "COM2";
  values.SetByAdmin = {"reader4.device"};
  window.ShowReaderLine(3, "before");  // nobody looks: nothing kept
  // Slot 3 is the second of two readers, so it is item 1 of the list although its lines arrive
  // under index 3.
  Pick(window, TFrmSettings::ReaderListId, 1);
  // Lines arrive once the window runs; the timer comes after what was posted.
  Watched = &window;
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR timer, DWORD) {
    // Makes the timer fire once; otherwise it would go on calling back after the window is gone.
    KillTimer(nullptr, timer);
    // The literal is split because a hex escape takes every hex digit that follows: "\x020A00" in
    // one piece would not be byte 2 followed by "0A00".
    Watched->ShowReaderLine(3,
                            "\x02"
                            "0A004D760332\x03");
    Watched->ShowReaderLine(0, "Em-Marine[5500] 126,58404");  // not reader 4's
    // Read here, with the window still open, because closing empties the field.
    LinesSeen = WindowTextUtf8(GetDlgItem(Watched->Handle(), TFrmSettings::ReaderLinesId));
    PostMessageW(Watched->Handle(), WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_FALSE(window.ShowModal(values));
  // Control bytes are shown as escapes: byte 2 becomes the four characters \x02. The line for
  // index 0 must not appear, as the other reader is selected.
  EXPECT_EQ(LinesSeen, "\\x020A004D760332\\x03");
  // The setting "reader4.device" counts readers from 1, so it locks the port of slot 3. The lock
  // covers that one setting, but a reader holding any such setting can't be removed.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window.Handle(), TFrmSettings::DeviceListId)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window.Handle(), KindRow + 5))) << "parity is the user's";
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window.Handle(), TFrmSettings::RemoveReaderId)));
  EXPECT_EQ(WindowTextUtf8(GetDlgItem(window.Handle(), TFrmSettings::ReaderLinesId)), "")
      << "forgotten when closed";
}

TEST(FrmSettings, OkRefusesOnePortForTwoReadersAndShowsTheSecond) {
  TFrmSettings window(nullptr, "Мервейн");
  window.SelectPage(0);
  TSettingsValues values = SomeValues();
  // The same port as the reader in slot 0; each value is valid alone, and only the pair is
  // refused.
  AddReader(values, 1).Device = "COM10";
  PressWhenShown(window, IDOK);
  PressWhenShown(window, IDCANCEL);
  EXPECT_FALSE(window.ShowModal(values));
  EXPECT_NE(ControlWithText(window.Handle(),
                            "Считыватель 2, Имя порта: «COM10» — уже выбран для считывателя 1"),
            nullptr);
  EXPECT_EQ(window.ActivePage(), 2);
  // Item 1 is reader 2: the later of the two is selected for mending, and the message names the
  // earlier one.
  EXPECT_EQ(
      SendMessageW(GetDlgItem(window.Handle(), TFrmSettings::ReaderListId), LB_GETCURSEL, 0, 0), 1);
}

}  // namespace
}  // namespace mervane
