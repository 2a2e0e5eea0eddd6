/*
 * Checks the tables that describe the settings pages, the texts built from them, and the check
 * made before OK is accepted. The pages are compared with SettingsTable in both directions, so a
 * setting added to one must be added to the other. Refusals are checked for their place as well as
 * their text: page, reader slot and row.
 */
#include "app/settings_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/effective_settings.h"
#include "app/settings_table.h"

namespace mervane {
namespace {

TEST(SettingsPages, EveryOfferedSettingIsOnOnePageAndNamedAsTheTableNamesIt) {
  std::set<std::string> onPages;
  for (const TSettingsPage& page : SettingsPages)
    for (const TSettingsRow& row : page.Rows) {
      // Rows without a setting are skipped; they have no name to look up in the table.
      if (!row.Setting) continue;
      ASSERT_TRUE(FindSetting(row.Setting)) << row.Setting;
      // insert answers false in .second for a name already there, which catches a setting placed
      // twice, on one page or on two.
      EXPECT_TRUE(onPages.insert(row.Setting).second) << row.Setting << " on two pages";
    }
  std::set<std::string> offered;
  for (const TSettingInfo& setting : SettingsTable) offered.insert(setting.Name);
  // Equal sets mean that no setting lacks a row and no row names a setting outside the table.
  EXPECT_EQ(onPages, offered);
  for (const TSettingsRow& row : SettingsPages[ReadersPage].Rows)
    if (row.Setting) {
      // The pointer can be followed here because the loop above has already asserted that each
      // row's setting is found.
      EXPECT_TRUE(FindSetting(row.Setting)->ReaderField) << row.Setting;
    }
}

// The list is compared whole and in page order, so moving, adding or renaming a row means changing
// it here too.
TEST(SettingsPages, EachRowSaysItsTextAsTheWindowsShowIt) {
  std::vector<std::string> labels;
  for (const TSettingsPage& page : SettingsPages)
    for (const TSettingsRow& row : page.Rows)
      if (row.Kind != TSettingsRowKind::Hint) labels.push_back(RowLabel(row));
  // Only what applies at the next start is marked; a check box says its own text.
  EXPECT_EQ(
      labels,
      (std::vector<std::string>{
          "Запуск приложение при входе в систему",
          "* Хост вебсокета: ", "* Порт вебсокета: ", "Разрешённые источники (Origin):",
          "Запрещённые источники:", "Только программы этого пользователя",
          "Состояние: ", "Вид данных: ", "Имя порта: ", "Baud rate: ", "Data bits: ", "Stop bits: ",
          "Parity: ", "Flow Control: ", "Название: ", "Код карты из строк Mifare", "Состояние: "}));
}

// Slots count from 0 and the shown number from 1, so slot 7 reads as reader 8. An empty device
// means no port chosen for a text reader, but all PC/SC readers for kind "pcsc".
TEST(SettingsPages, TheReadersListNamesEachReaderByItsNumberDeviceAndName) {
  struct Case {
    std::size_t slot;
    const char* device;
    const char* kind;
    const char* name;
    const char* text;
  } cases[] = {
      {0, "COM3", "text", "", "Считыватель 1: COM3"},
      {1, "/dev/ttyUSB0", "framed", "Вход", "Считыватель 2: /dev/ttyUSB0 — Вход"},
      {2, "", "text", "", "Считыватель 3: порт не выбран"},
      {7, "", "pcsc", "Касса", "Считыватель 8: (все считыватели PC/SC) — Касса"},
  };
  for (const Case& c : cases) {
    TReaderValues reader;
    reader.Slot = c.slot;
    reader.Device = c.device;
    reader.Kind = c.kind;
    reader.Name = c.name;
    EXPECT_EQ(ReaderListText(reader), c.text);
  }
  EXPECT_EQ(ReaderSettingKey(SettingName::FlowControl), "flowcontrol");
  EXPECT_EQ(PageOfSetting("websocket.origins.denied"), 1u);
  EXPECT_EQ(PageOfSetting("reader5.parity"), ReadersPage) << "every reader's on the readers page";
}

TEST(SettingsPages, OkIsRefusedAtTheFieldWithItsPageAndReader) {
  TSettingsValues values;
  TEffectiveSettings().Show(values);  // every value at its default
  // Slot 3 gives "reader 4" in the message. The new reader stands at index 1 of the list, which is
  // why it is repaired below through Readers[1].
  AddReader(values, 3).BaudRate = "12345";
  TRefusal refusal = RefuseOk(values);
  EXPECT_EQ(refusal.Problem, "Считыватель 4, Baud rate: «12345» — нет среди допустимых значений");
  EXPECT_EQ(refusal.Page, ReadersPage);
  EXPECT_EQ(refusal.ReaderSlot, 3u);
  EXPECT_EQ(refusal.Row, "comport.baudrate") << "the row that stands for every reader's";

  // Two values are now wrong, and the port on page 1 is reported before the reader's baud rate.
  // RefuseOk names one problem at a time.
  values.WebSocketPort = "80x72";
  refusal = RefuseOk(values);
  EXPECT_EQ(refusal.Page, 1u);
  EXPECT_EQ(refusal.Row, "websocket.port");
  values.WebSocketPort = "8072";
  values.Readers[1].BaudRate = "9600";
  // An empty Problem is the answer for values that may be accepted.
  EXPECT_EQ(RefuseOk(values).Problem, "");
}

}  // namespace
}  // namespace mervane
