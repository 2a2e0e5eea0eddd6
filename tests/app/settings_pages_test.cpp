#include "app/settings_pages.h"

#include <gtest/gtest.h>

#include <set>

#include "app/settings_table.h"

namespace mervane {
namespace {

TEST(SettingsPages, EveryOfferedSettingIsOnOnePageAndNamedAsTheTableNamesIt) {
  std::set<std::string> onPages;
  for (const TSettingsPage& page : SettingsPages)
    for (const char* name : page.Settings) {
      ASSERT_TRUE(FindSetting(name)) << name;
      EXPECT_TRUE(onPages.insert(name).second) << name << " on two pages";
    }
  std::set<std::string> offered;
  for (const TSettingInfo& setting : SettingsTable) offered.insert(setting.Name);
  EXPECT_EQ(onPages, offered);
  for (const char* name : SettingsPages[ReadersPage].Settings)
    EXPECT_TRUE(FindSetting(name)->ReaderField) << name;
}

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
}

}  // namespace
}  // namespace mervane
