/*
 * Drives the settings window through its real widgets, found by object name, and checks what comes
 * back in TSettingsValues. Most cases fill the values with Shown, open the window through RunModal
 * and act inside its callback, which runs within ShowModal's event loop; the values are compared
 * after it returns. A callback has to end the window by a key, accept or reject, since RunModal
 * counts a window left open as a failure. Openings within one test share the same Window, so
 * several cases also check that nothing of the previous opening remains.
 */
#include "ui/qt/frm_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "app/settings_table.h"
#include "tests/qt/qt_application.h"

namespace mervane {
namespace {

class FrmSettings : public testing::Test {
 protected:
  // Runs before the first fixture is built: Window is a member, and Qt widgets cannot be
  // constructed without an application object.
  static void SetUpTestSuite() { test::EnsureQtApplication(); }

 public:  // for the cases' key lambdas
  // Matches both type and name, so a control of another class counts as missing. A function that
  // returns a value cannot use ASSERT, so the failure is recorded and the null handed on.
  template <class T>
  T* Child(const char* name) {
    T* child = Window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // The keys go to whatever has the focus in the window, as a user's would.
  QWidget* Focus() { return Window.focusWidget() ? Window.focusWidget() : &Window; }
  // The focus is looked up anew for each key, so a row of Tabs walks through the controls.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Focus(), key, modifiers);
  }

  // Shows the window modally with values and runs keys once it is up;
  // answers what ShowModal answered.
  bool RunModal(TSettingsValues& values, const std::function<void()>& keys) {
    bool ran = false;
    // Queued before ShowModal blocks and fired by its event loop; called directly, the keys would
    // reach a window that is not up yet.
    QTimer::singleShot(0, &Window, [&] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
      ran = true;
      keys();
      // Whatever the keys did, the window must not stay open.
      if (Window.isVisible()) {
        ADD_FAILURE() << "the keys left the window open";
        // Without this ShowModal would not return and the test would hang instead of failing. It
        // also covers a callback left early by a failed ASSERT.
        Window.reject();
      }
    });
    bool ok = Window.ShowModal(values);
    // Guards against a ShowModal that returns without running the callback, which would skip all
    // the checks in it unnoticed.
    EXPECT_TRUE(ran);
    return ok;
  }

  // Builds new values on each call, so a test can change one set and compare it with an untouched
  // one.
  static TSettingsValues Shown() {
    TSettingsValues values;
    values.Autorun = true;
    values.WebSocketIP = "127.0.0.1";
    values.WebSocketPort = "8072";
    values.WebSocketOrigins = "https://terna.example";
    values.Devices = {"/dev/ttyS0", "/dev/ttyUSB0"};
    // Slots count from 0 while the window numbers readers from 1: slot 0 is shown as reader 1.
    TReaderValues& reader = AddReader(values, 0);
    reader.Device = "/dev/ttyUSB0";
    reader.Parity = "Even";
    reader.State = "нет устройства, жду подключения";
    return values;
  }

  // What a TSettingsValues holds that the window gives back.
  static std::vector<std::string> Given(const TSettingsValues& v) {
    // Flattened to strings so that one comparison covers all the fields and prints both sides.
    // Reads Readers[0], so the values need at least one reader.
    return {v.Autorun ? "on" : "off", v.WebSocketIP,         v.WebSocketPort,
            v.WebSocketOrigins,       v.Readers[0].Device,   v.Readers[0].BaudRate,
            v.Readers[0].DataBits,    v.Readers[0].StopBits, v.Readers[0].Parity,
            v.Readers[0].FlowControl};
  }

  TFrmSettings Window;
};

// The same two edits are typed over in each case and only the last key differs, so a cancelled
// window has real changes to throw away. The cases run in one Window, and each opening must start
// from its own values, not from what was typed before.
TEST_F(FrmSettings, KeyboardCancelsOrSavesAsTheFocusSays) {
  struct Case {
    const char* name;
    std::function<void(FrmSettings&)> keys;
    bool saved;
  } cases[] = {
      {"Esc", [](FrmSettings& t) { t.Key(Qt::Key_Escape); }, false},
      {"Tab to Отмена, Enter",
       [](FrmSettings& t) {
         auto* cancel = t.Child<QPushButton>("BtnCancel");
         // The limit of 30 ends the walk when the tab order never reaches the button; the check
         // after it then fails instead of the loop running forever.
         for (int i = 0; i < 30 && t.Focus() != cancel; ++i) t.Key(Qt::Key_Tab);
         ASSERT_EQ(t.Focus(), cancel);
         t.Key(Qt::Key_Return);
       },
       false},
      {"Enter in an edit", [](FrmSettings& t) { t.Key(Qt::Key_Return); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window.ShowPage(1);
    TSettingsValues values = Shown();
    bool ok = RunModal(values, [&] {
      // Typed into the edits before the key that ends the window.
      auto* port = Child<QLineEdit>("EdWebSocketPort");
      port->setFocus();
      // Selected first so that the typing replaces the text; otherwise 9000 would be added to the
      // 8072 already there.
      port->selectAll();
      QTest::keyClicks(port, "9000");
      auto* origins = Child<QLineEdit>("EdWebSocketOrigins");
      origins->setFocus();
      origins->selectAll();
      QTest::keyClicks(origins, "http://127.0.0.1:8080 https://terna.example");
      c.keys(*this);
    });
    EXPECT_EQ(ok, c.saved);
    // Starts from the values before the edits: after a cancel the port must still be 8072, after a
    // save it must be 9000.
    TSettingsValues expected = Shown();
    if (c.saved) {
      expected.WebSocketPort = "9000";
      expected.WebSocketOrigins = "http://127.0.0.1:8080 https://terna.example";
    }
    EXPECT_EQ(Given(values), Given(expected));
  }
}

// The states are shown in line edits that must refuse typing, and a stored device missing from the
// list must not be replaced by another one.
TEST_F(FrmSettings, ShowsTheValuesAndTheReaderAndServerStatesReadOnly) {
  TSettingsValues values = Shown();
  values.Devices = {"/dev/ttyS0"};  // the stored device has gone: nothing picked
  values.ServerState = "Веб-сокет не может слушать 127.0.0.1:8072: Address already in use";
  RunModal(values, [&] {
    EXPECT_EQ(Child<QLineEdit>("EdWebSocketOrigins")->text().toStdString(),
              "https://terna.example");
    auto* state = Child<QLineEdit>("EdComPortState");
    EXPECT_EQ(state->text().toStdString(), "нет устройства, жду подключения");
    EXPECT_TRUE(state->isReadOnly());
    auto* server = Child<QLineEdit>("EdWebSocketState");
    EXPECT_EQ(server->text().toStdString(), values.ServerState);
    EXPECT_TRUE(server->isReadOnly());
    // The reader holds /dev/ttyUSB0 but the list offers only /dev/ttyS0. Index -1 means no choice;
    // falling back to index 0 would quietly move the reader to another port.
    EXPECT_EQ(Child<QComboBox>("CbComPortDevice")->currentIndex(), -1);
    Window.accept();
  });
  // With nothing picked, OK gives back an empty device, while the origins, which nobody touched,
  // come back unchanged.
  EXPECT_EQ(values.Readers[0].Device, "");
  EXPECT_EQ(values.WebSocketOrigins, "https://terna.example");
}

// Each name in SetByAdmin locks its own control and no neighbour: the origins edit is locked while
// the denied origins beside it stay editable, and the baud rate is locked while the device is not.
TEST_F(FrmSettings, TheAdministratorsSettingsAreReadOnlyWithTheirNoteAndOkKeepsThem) {
  TSettingsValues values = Shown();
  values.WebSocketDeniedOrigins = "https://evil.example";
  values.SetByAdmin = {"websocket.origins", "comport.baudrate"};
  Window.ShowPage(1);
  const bool ok = RunModal(values, [&] {
    auto* origins = Child<QLineEdit>("EdWebSocketOrigins");
    auto* denied = Child<QLineEdit>("EdWebSocketDeniedOrigins");
    EXPECT_TRUE(origins->isReadOnly());
    EXPECT_TRUE(Child<QLabel>("NoteEdWebSocketOrigins")->isVisible());
    EXPECT_EQ(Child<QLabel>("NoteEdWebSocketOrigins")->text(),
              QString::fromUtf8("задано администратором"));
    EXPECT_FALSE(Child<QLabel>("NoteEdWebSocketDeniedOrigins")->isVisible());
    EXPECT_FALSE(Child<QComboBox>("CbComPortBaudRate")->isEnabled());
    EXPECT_TRUE(Child<QComboBox>("CbComPortDevice")->isEnabled());
    EXPECT_TRUE(Child<QLabel>("LblWebSocketOriginsHint")->text().contains(QStringLiteral("«*»")));
    // Typed as a user would: the administrator's list takes nothing, the other list does.
    for (QLineEdit* edit : {origins, denied}) {
      // The loop ends with the focus in the denied origins, so the Enter after it is pressed in an
      // editable field.
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, "https://typed.example");
    }
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(values.WebSocketOrigins, "https://terna.example");
  EXPECT_EQ(values.WebSocketDeniedOrigins, "https://typed.example");
  // Shown does not set the baud rate, so this is the default, which has to survive OK although its
  // list is disabled.
  EXPECT_EQ(values.Readers[0].BaudRate, "9600");

  // Opened again without the administrator's values: everything editable.
  TSettingsValues plain = Shown();
  // The same Window is used again, so the locks and notes of the first opening must be undone, not
  // merely left unset.
  RunModal(plain, [&] {
    EXPECT_FALSE(Child<QLineEdit>("EdWebSocketOrigins")->isReadOnly());
    EXPECT_FALSE(Child<QLabel>("NoteEdWebSocketOrigins")->isVisible());
    EXPECT_TRUE(Child<QComboBox>("CbComPortBaudRate")->isEnabled());
    Window.reject();
  });
}

// The box is clicked once in each case. For the user \"1\" turns into \"0\" and \"0\" into \"1\";
// with the administrator's lock the click does nothing and \"1\" comes back as it was.
TEST_F(FrmSettings, TheSameUserBoxIsBoundToItsSettingAndLockedByTheAdministrator) {
  struct Case {
    const char* shown;
    bool byAdmin;
    const char* given;
  } cases[] = {{"1", false, "0"}, {"0", false, "1"}, {"1", true, "1"}};
  Window.ShowPage(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + (c.byAdmin ? " by the administrator" : ""));
    TSettingsValues values = Shown();
    values.WebSocketSameUser = c.shown;
    if (c.byAdmin) values.SetByAdmin = {"websocket.sameuser"};
    const bool ok = RunModal(values, [&] {
      // The click below goes 8 pixels from the left edge, where the box itself is drawn; the
      // middle of a wide widget may lie beyond its text.
      auto* box = Child<QCheckBox>("ChkWebSocketSameUser");
      EXPECT_EQ(box->text(), QString::fromUtf8("Только программы этого пользователя"));
      EXPECT_EQ(box->isChecked(), std::string(c.shown) == "1");
      EXPECT_EQ(box->isEnabled(), !c.byAdmin);
      EXPECT_EQ(Child<QLabel>("NoteChkWebSocketSameUser")->isVisible(), c.byAdmin);
      // As a user would: a click, then OK.
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      Window.accept();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(values.WebSocketSameUser, c.given);
  }
}

// accept must leave the window open on a bad value, turn to the page that holds the field, focus
// it and give the reason in Label2. The window opens on page 0, while the port is on page 1, so
// the page really has to change.
TEST_F(FrmSettings, OkRefusesAValueThatCannotBeStoredAndNamesItsField) {
  Window.ShowPage(0);
  TSettingsValues values = Shown();
  const bool ok = RunModal(values, [&] {
    auto* port = Child<QLineEdit>("EdWebSocketPort");
    port->setText(QStringLiteral("80x72"));
    Window.accept();
    // The checks below make sense only in an open window. If this fails the callback ends, and
    // RunModal has nothing left to close.
    ASSERT_TRUE(Window.isVisible()) << "closed with a bad port";
    EXPECT_EQ(Child<QLabel>("Label2")->text(),
              QString::fromUtf8("Порт вебсокета: «80x72» — не номер порта"));
    EXPECT_EQ(Child<QLabel>("Label1")->text(), QString::fromUtf8("Веб-сокет")) << "its page";
    EXPECT_EQ(Window.focusWidget(), port);
    // Mended: taken.
    port->setText(QStringLiteral("8073"));
    Window.accept();
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(values.WebSocketPort, "8073");

  // The footnote is back at the next opening.
  RunModal(values, [&] {
    // Label2 serves both as the footnote and as the place for the refusal, so a new opening has to
    // restore its text.
    EXPECT_EQ(Child<QLabel>("Label2")->text(),
              QString::fromUtf8("* Для применения требуется перезапуск программы"));
    Window.reject();
  });
}

TEST_F(FrmSettings, ThePortListShowsEachDeviceAndGivesBackThePortNameChosenByKeyboard) {
  TSettingsValues values = Shown();
  // Devices and DeviceTexts go in pairs by position: the user sees the text at an index, and the
  // device at the same index is what gets stored.
  values.Devices = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"};
  values.DeviceTexts = {"/dev/ttyS0", "/dev/ttyUSB0 — USB Serial (1A86:7523)",
                        "/dev/ttyUSB1 — Card Reader (0403:6001)"};
  Window.ShowPage(2);
  const bool ok = RunModal(values, [&] {
    auto* list = Child<QComboBox>("CbComPortDevice");
    EXPECT_EQ(list->currentText().toStdString(), "/dev/ttyUSB0 — USB Serial (1A86:7523)");
    list->setFocus();
    // Moves from the stored second entry to the third, so both the text shown and the device given
    // back must change.
    Key(Qt::Key_Down);
    EXPECT_EQ(list->currentText().toStdString(), "/dev/ttyUSB1 — Card Reader (0403:6001)");
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(ok);
  // The plain port name, without the description that the list shows after it.
  EXPECT_EQ(values.Readers[0].Device, "/dev/ttyUSB1");
}

// The tree, the title and the visible page must agree however the page is chosen. The window is
// shown without ShowModal here, since no values are exchanged.
TEST_F(FrmSettings, TitleAndPageFollowTheTreeWhateverChoosesThePage) {
  auto* tree = Child<QTreeWidget>("TreeView1");
  auto* title = Child<QLabel>("Label1");
  auto* pages = Child<QStackedWidget>("PageControl1");
  // Each page known by a control that only it holds.
  const char* const holds[] = {"ChkAutorun", "EdWebSocketIP", "LstReaders"};
  // Checks all three at once: the tree's current row, the title equal to that row's text, and a
  // control found inside the visible page. A failed ASSERT leaves only this lambda, so the
  // remaining steps still run and report under their own names.
  auto expectPage = [&](int index, const char* how) {
    SCOPED_TRACE(how);
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->indexOfTopLevelItem(tree->currentItem()), index);
    EXPECT_EQ(title->text(), tree->currentItem()->text(0));
    EXPECT_NE(pages->currentWidget()->findChild<QWidget*>(QString::fromLatin1(holds[index])),
              nullptr);
  };
  Window.show();
  Window.activateWindow();  // shortcuts act only in the active window
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
  expectPage(0, "first opening");
  EXPECT_EQ(title->text(), QString::fromUtf8("Основные"));

  // Ctrl+Tab from inside a page, where a tab widget would have switched its
  // own hidden tabs; then back with Ctrl+Shift+Tab, and round the end.
  Child<QWidget>("ChkAutorun")->setFocus();
  Key(Qt::Key_Tab, Qt::ControlModifier);
  expectPage(1, "Ctrl+Tab");
  Child<QWidget>("EdWebSocketIP")->setFocus();
  Key(Qt::Key_Tab, Qt::ControlModifier);
  expectPage(2, "Ctrl+Tab again");
  // With three pages the steps go 0, 1, 2 and round to 0; one step back from 0 must then give 2.
  Key(Qt::Key_Tab, Qt::ControlModifier);
  expectPage(0, "Ctrl+Tab past the last page");
  // Qt reports Tab pressed with Shift as Key_Backtab, so a shortcut bound to Key_Tab alone would
  // not see this key.
  Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  expectPage(2, "Ctrl+Shift+Tab");

  // The tree by keyboard.
  tree->setFocus();
  // The tree's current row is 2 after the step back, so Up leads to page 1.
  Key(Qt::Key_Up);
  expectPage(1, "Up in the tree");
  Window.hide();
}

// The list's texts, top to bottom.
std::vector<std::string> ListTexts(QListWidget* list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
  return texts;
}

// Looks the entry up by its stored data, not by the text shown, which may carry a description.
// Changing the index makes the list emit its change signal, so the window reacts as it would to a
// user's choice. A missing entry fails the test but returns only from here, with the old choice
// still in place.
void Choose(QComboBox* list, const char* data) {
  const int index = list->findData(QString::fromUtf8(data));
  ASSERT_GE(index, 0) << data;
  list->setCurrentIndex(index);
}

// One set of controls edits whichever reader is chosen in the list. The case follows a reader from
// adding to storing, removes others around it, and checks that no reader takes over another's
// values.
TEST_F(FrmSettings, TheReadersListAddsAndRemovesReadersEachEditedOnItsOwn) {
  TSettingsValues values = Shown();
  values.PcscReaders = {"ACS ACR122U 00 00"};
  // Slot 2 leaves slot 1 free between the two readers, which is the gap the new reader has to
  // fill.
  TReaderValues& exit = AddReader(values, 2);
  exit.Device = "/dev/ttyS0";
  exit.Kind = "framed";
  exit.Name = "Выход";
  Window.ShowPage(2);
  const bool ok = RunModal(values, [&] {
    auto* list = Child<QListWidget>("LstReaders");
    auto* add = Child<QPushButton>("BtnAddReader");
    auto* remove = Child<QPushButton>("BtnRemoveReader");
    auto* kind = Child<QComboBox>("CbReaderKind");
    auto* device = Child<QComboBox>("CbComPortDevice");
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"Считыватель 1: /dev/ttyUSB0",
                                                         "Считыватель 3: /dev/ttyS0 — Выход"}));
    EXPECT_EQ(kind->currentText(), QString::fromUtf8("Текстовые строки"));
    EXPECT_FALSE(remove->isEnabled()) << "the first reader stays";
    // Choosing a row loads that reader into the shared controls, so the kind, the device and the
    // enabled states all change with it.
    list->setCurrentRow(1);
    EXPECT_EQ(kind->currentText(), QString::fromUtf8("Кадры (0x02 … 0x03)"));
    EXPECT_EQ(device->currentData().toString(), QStringLiteral("/dev/ttyS0"));
    EXPECT_FALSE(Child<QCheckBox>("ChkReaderMifare")->isEnabled()) << "Mifare lines are text";
    EXPECT_TRUE(remove->isEnabled());

    // A new reader takes the first free number, with the defaults.
    QTest::mouseClick(add, Qt::LeftButton);
    // Rows follow the slot numbers: slots 0 and 2 are taken, so the new reader gets slot 1 and row
    // 1, and reader 3 moves down to row 2.
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(list->currentItem()->text(), QString::fromUtf8("Считыватель 2: порт не выбран"));
    EXPECT_EQ(Child<QComboBox>("CbComPortBaudRate")->currentText(), QStringLiteral("9600"));
    Choose(kind, "pcsc");
    // Changing the kind refills the device list: PC/SC readers replace the serial ports, with the
    // entry for all of them first.
    EXPECT_EQ(device->itemText(0), QString::fromUtf8("(все считыватели PC/SC)"));
    EXPECT_FALSE(Child<QComboBox>("CbComPortBaudRate")->isEnabled()) << "no line settings";
    Choose(device, "ACS ACR122U 00 00");
    auto* name = Child<QLineEdit>("EdReaderName");
    name->setText(QString::fromUtf8("Касса"));
    // The row's text follows the edits at once, before OK.
    EXPECT_EQ(list->currentItem()->text(),
              QString::fromUtf8("Считыватель 2: ACS ACR122U 00 00 — Касса"));

    // Reader 3 goes; reader 1 keeps what it had.
    list->setCurrentRow(2);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(list->count(), 2);
    list->setCurrentRow(0);
    EXPECT_EQ(device->currentData().toString(), QStringLiteral("/dev/ttyUSB0"));
    // Two readers are left, so six of the ten clicks fill the list to its limit of 8 and the other
    // four meet a disabled button.
    for (int i = 0; i < 10; ++i) QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(list->count(), 8);
    EXPECT_FALSE(add->isEnabled());
    for (int i = 2; i < 8; ++i) {
      // Removing row 2 moves the next reader up into it, so the same row is taken six times, from
      // 8 readers down to 2.
      list->setCurrentRow(2);
      QTest::mouseClick(remove, Qt::LeftButton);
    }
    Window.accept();
  });
  EXPECT_TRUE(ok);
  ASSERT_EQ(values.Readers.size(), 2u);
  EXPECT_EQ(values.Readers[0].Device, "/dev/ttyUSB0");
  EXPECT_EQ(values.Readers[0].Parity, "Even");
  const TReaderValues& added = values.Readers[1];
  // The removals around it must not renumber the reader: it keeps slot 1, shown as reader 2.
  EXPECT_EQ(added.Slot, 1u);
  EXPECT_EQ(added.Kind, "pcsc");
  EXPECT_EQ(added.Device, "ACS ACR122U 00 00");
  EXPECT_EQ(added.Name, "Касса");
  // Nobody touched the Mifare box for this reader, so it comes back off.
  EXPECT_EQ(added.Mifare, "0");
}

// Setting names count readers from 1, so reader4 is slot 3, here in row 1 of the list. Locks
// belong to the reader and not to the shared controls: they must appear when it is chosen and be
// absent for reader 1.
TEST_F(FrmSettings, AnAdministratorsReaderIsLockedAndWhatReadersSendIsShownOnlyWhileOpen) {
  TSettingsValues values = Shown();
  AddReader(values, 3).Device = "/dev/ttyS0";
  values.SetByAdmin = {"reader4.device", "reader4.baudrate"};
  Window.ShowReaderLine(3, "before");  // nobody looks: nothing kept
  Window.ShowPage(2);
  RunModal(values, [&] {
    auto* list = Child<QListWidget>("LstReaders");
    auto* lines = Child<QPlainTextEdit>("EdReaderLines");
    EXPECT_TRUE(Child<QComboBox>("CbComPortBaudRate")->isEnabled()) << "reader 1 is the user's";
    list->setCurrentRow(1);
    EXPECT_FALSE(Child<QComboBox>("CbComPortDevice")->isEnabled());
    EXPECT_TRUE(Child<QLabel>("NoteCbComPortDevice")->isVisible());
    EXPECT_FALSE(Child<QComboBox>("CbComPortBaudRate")->isEnabled());
    EXPECT_TRUE(Child<QComboBox>("CbComPortParity")->isEnabled());
    // A reader with settings from the administrator cannot be removed, although its parity can
    // still be edited.
    EXPECT_FALSE(Child<QPushButton>("BtnRemoveReader")->isEnabled());
    EXPECT_EQ(lines->toPlainText(), QString());

    // The literal is split because a hex escape takes every hex digit that follows: \"\\x02\"
    // joined to \"0A00\" would be read as one oversized character.
    Window.ShowReaderLine(3,
                          "\x02"
                          "0A004D760332\x03");
    // Comes for reader 1 while reader 4 is chosen: it must not show now, but must be there once
    // row 0 is chosen. The control bytes of the line before are shown as readable escapes.
    Window.ShowReaderLine(0, "Em-Marine[5500] 126,58404");
    EXPECT_EQ(lines->toPlainText(), QStringLiteral("\\x020A004D760332\\x03")) << "its own only";
    list->setCurrentRow(0);
    EXPECT_EQ(lines->toPlainText(), QStringLiteral("Em-Marine[5500] 126,58404"));
    Window.reject();
  });
  // The same readers in the same Window: the lines received during the first opening must not come
  // back.
  RunModal(values, [&] {
    EXPECT_EQ(Child<QPlainTextEdit>("EdReaderLines")->toPlainText(), QString())
        << "forgotten when closed";
    Window.reject();
  });
}

// OK compares the readers with one another, not just the one on view. The clash is made in row 1
// and row 0 is chosen again before accept, so the window has to go to the second reader by itself.
TEST_F(FrmSettings, OkRefusesOnePortForTwoReadersAndShowsTheSecond) {
  TSettingsValues values = Shown();
  AddReader(values, 1).Device = "/dev/ttyS0";
  Window.ShowPage(0);
  const bool ok = RunModal(values, [&] {
    auto* list = Child<QListWidget>("LstReaders");
    auto* device = Child<QComboBox>("CbComPortDevice");
    list->setCurrentRow(1);
    // Now both readers have /dev/ttyUSB0; /dev/ttyS0, which reader 2 had, becomes free and is used
    // below to mend the clash.
    Choose(device, "/dev/ttyUSB0");
    list->setCurrentRow(0);
    Window.accept();
    ASSERT_TRUE(Window.isVisible());
    EXPECT_EQ(Child<QLabel>("Label2")->text(),
              QString::fromUtf8(
                  "Считыватель 2, Имя порта: «/dev/ttyUSB0» — уже выбран для считывателя 1"));
    // The message names reader 2 as the one to change, so its row must be chosen before the device
    // list gets the focus.
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(Window.focusWidget(), device);
    Choose(device, "/dev/ttyS0");
    Window.accept();
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(values.Readers[1].Device, "/dev/ttyS0");
}

}  // namespace
}  // namespace mervane
