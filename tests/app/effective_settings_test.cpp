/*
 * Checks how settings pass from two stores, the user's and the administrator's, to the values that
 * apply and back again. TEffectiveSettings prefers the administrator's value, checks it and falls
 * back to the default, with the fault named in Problems. Show fills the TSettingsValues a window
 * edits, SettingsValuesProblem checks those edits, and SaveUserEdits takes both the shown and the
 * edited values to write the user's store. The tests that save work on a scratch store emptied
 * before each of them.
 */
#include "app/effective_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "app/settings_check.h"
#include "app/settings_table.h"
#include "tests/app/settings_fixture.h"

namespace mervane {
namespace {

TSettingsList List(const std::vector<std::pair<std::string, std::string>>& values) {
  TSettingsList list;
  for (const auto& [name, value] : values) list.SetValue(name, value);
  return list;
}

// Each row gives a stored text, the value Get must return for it and the reason reported, if there
// is one. A range counts both its ends, so 8000-8099 is 100 ports and passes, while 8000-8100 is
// 101 and falls back to 8072.
TEST(EffectiveSettings, AStoredValueIsCheckedAndABadOneIsNamedWithTheDefaultUsed) {
  struct Case {
    const char* name;
    const char* stored;
    const char* applies;
    const char* problem;  // null: the value is used as stored
  } cases[] = {
      {"websocket.port", "80x72", "8072", "не номер порта"},
      {"websocket.port", "", "8072", "не номер порта"},
      {"websocket.port", "0", "8072", "порт вне 1–65535"},  // would be any free port
      {"websocket.port", "65536", "8072", "порт вне 1–65535"},
      {"websocket.port", " 8072", "8072", "не номер порта"},
      {"websocket.port", "+8072", "8072", "не номер порта"},
      {"websocket.port", "1", "1", nullptr},
      {"websocket.port", "65535", "65535", nullptr},
      {"websocket.port", "8072-8081", "8072-8081", nullptr},
      {"websocket.port", "8000-8099", "8000-8099", nullptr},
      {"websocket.port", "8000-8100", "8072", "больше 100 портов"},  // 101 ports
      {"websocket.port", "8081-8072", "8072", "начало диапазона больше конца"},
      {"websocket.port", "8072-", "8072", "не номер порта"},
      // An address that is not one never becomes "all interfaces".
      {"websocket.ip", "", "127.0.0.1", "пустой адрес"},
      {"websocket.ip", "999.1.1.1", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "127.0.0", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "127.0.0.01", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "local host", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "-bad.example", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "2001:db8::1::2", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "1:2:3:4:5:6:7", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "fe80:::1", "127.0.0.1", "не IP-адрес и не имя хоста"},
      {"websocket.ip", "0.0.0.0", "0.0.0.0", nullptr},  // the user's explicit choice
      {"websocket.ip", "::", "::", nullptr},
      {"websocket.ip", "::1", "::1", nullptr},
      {"websocket.ip", "fe80::1", "fe80::1", nullptr},
      {"websocket.ip", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", nullptr},
      {"websocket.ip", "::ffff:192.0.2.1", "::ffff:192.0.2.1", nullptr},
      {"websocket.ip", "192.168.1.20", "192.168.1.20", nullptr},
      {"websocket.ip", "localhost", "localhost", nullptr},
      {"websocket.ip", "agent-1.corp.example", "agent-1.corp.example", nullptr},
      {"comport.baudrate", "12345", "9600", "нет среди допустимых значений"},
      {"comport.baudrate", "115200", "115200", nullptr},
      {"comport.databits", "9", "8", "нет среди допустимых значений"},
      {"comport.stopbits", "1,5", "1", "нет среди допустимых значений"},
      {"comport.stopbits", "1.5", "1.5", nullptr},
      {"comport.parity", "n", "None", "нет среди допустимых значений"},
      // Read without regard to case, given as the list spells it.
      {"comport.parity", "even", "Even", nullptr},
      {"comport.flowcontrol", "XonXoff", "None", "нет среди допустимых значений"},
      {"comport.flowcontrol", "hardware", "HardWare", nullptr},
      {"reader2.kind", "Framed", "framed", nullptr},
      {"websocket.sameuser", "yes", "1", "не 0 и не 1"},
      {"websocket.sameuser", "0", "0", nullptr},
      {"comport.device", "", "", nullptr},
      {"comport.device", "/dev/ttyUSB0", "/dev/ttyUSB0", nullptr},
      {"websocket.origins", "https://a.example *", "https://a.example *", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.stored);
    // The same check whoever stored it: the user or the administrator.
    for (bool byAdmin : {false, true}) {
      // Fresh lists on each pass, so the value sits at one level only and the other level cannot
      // supply or mask it.
      TSettingsList user, policy;
      (byAdmin ? policy : user).SetValue(c.name, c.stored);
      TEffectiveSettings settings(user, policy);
      EXPECT_EQ(settings.Get(c.name), c.applies);
      const std::vector<std::string> problems = settings.Problems();
      if (c.problem) {
        // An assertion that stops the test, because the next check indexes problems[0].
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], std::string(c.name) + ": «" + c.stored + "» — " + c.problem +
                                   ", используется " + c.applies);
      } else {
        // The streamed problems[0] is evaluated only when the expectation fails, that is, when
        // there is an element to read.
        EXPECT_TRUE(problems.empty()) << problems[0];
      }
    }
  }
}

TEST(EffectiveSettings, AMissingValueMeansItsDefaultAtEveryLevel) {
  // A store naming only the device, an administrator naming only the port.
  TSettingsList user = List({{"comport.device", "COM3"}});
  TSettingsList policy = List({{"websocket.port", "9000"}});
  TEffectiveSettings settings(user, policy);
  // The whole map is compared, so a setting added to SettingsTable fails here until its default is
  // listed too.
  std::map<std::string, std::string> applies;
  for (const TSettingInfo& setting : SettingsTable)
    applies[setting.Name] = settings.Get(setting.Name);
  EXPECT_EQ(applies, (std::map<std::string, std::string>{{"websocket.ip", "127.0.0.1"},
                                                         {"websocket.port", "9000"},
                                                         {"comport.device", "COM3"},
                                                         {"comport.baudrate", "9600"},
                                                         {"comport.databits", "8"},
                                                         {"comport.stopbits", "1"},
                                                         {"comport.parity", "None"},
                                                         {"comport.flowcontrol", "None"},
                                                         {"websocket.origins", ""},
                                                         {"websocket.origins.denied", ""},
                                                         {"websocket.sameuser", "1"},
                                                         {"comport.kind", "text"},
                                                         {"comport.name", ""},
                                                         {"comport.mifare", "0"}}));
  EXPECT_TRUE(settings.Problems().empty()) << "a missing value is no fault";
  EXPECT_EQ(settings.Get("comport.id"), "") << "outside the table: no default";
  // Text lists the settings in the table's order, not sorted by name, and shows the values that
  // apply: the port is the administrator's 9000.
  EXPECT_EQ(settings.Text().rfind("websocket.ip=127.0.0.1, websocket.port=9000, ", 0), 0u);

  // The administrator's value wins, also over a user's value that is bad.
  user.SetValue("websocket.port", "abc");
  // Built anew from the changed list. Had the user's "abc" been checked, Problems would name it as
  // no port number.
  const TEffectiveSettings badUser(user, policy);
  EXPECT_EQ(badUser.Get("websocket.port"), "9000");
  EXPECT_TRUE(badUser.Problems().empty()) << "the user's value is not read";
}

// The message uses the field's caption, and the optional second argument tells the caller which
// setting is at fault.
TEST(EffectiveSettings, TheWindowRefusesABadFieldByItsNameButNotTheAdministrators) {
  TSettingsValues values;
  TSettingsList none;
  // Two empty lists make Show fill in the defaults, a valid state from which each step below
  // breaks one field.
  TEffectiveSettings(none, none).Show(values);
  EXPECT_EQ(SettingsValuesProblem(values), "");
  values.WebSocketPort = "80x72";
  const TSettingInfo* field = nullptr;
  EXPECT_EQ(SettingsValuesProblem(values, &field), "Порт вебсокета: «80x72» — не номер порта");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->Field, &TSettingsValues::WebSocketPort);
  // The port is still bad here, so this also fixes the order: the host is checked before the port.
  values.WebSocketIP = "";
  EXPECT_EQ(SettingsValuesProblem(values), "Хост вебсокета: «» — пустой адрес") << "the first";
  // Both values are still bad, but fields set by the administrator are skipped, since the user
  // could not correct them.
  values.SetByAdmin = {"websocket.ip", "websocket.port"};
  EXPECT_EQ(SettingsValuesProblem(values), "");
}

// Slots count from 0 while names count from 1: slot 0 uses the prefix "comport." and slot 7 is
// "reader8.". Hence reader1 and reader9 do not exist as names.
TEST(EffectiveSettings, ReadersBeyondTheFirstAreSetByADeviceOrAsPcscAndNamedByTheirSlot) {
  // SettingsTable already holds the first reader's settings, so only the seven further readers add
  // to it.
  EXPECT_EQ(AllSettings().size(), SettingsTable.size() + 7 * 9) << "nine settings per reader";
  ASSERT_TRUE(FindSetting("reader8.mifare"));
  EXPECT_EQ(FindSetting("reader8.mifare")->Reader, 7u);
  EXPECT_STREQ(FindSetting("reader2.baudrate")->Default, "9600") << "the first reader's defaults";
  for (const char* outside : {"reader1.device", "reader9.device", "reader2.id", "comport.id"})
    EXPECT_FALSE(FindSetting(outside)) << outside;
  // SlotSettingName only builds the name; "comport.id" is given even though FindSetting does not
  // know it.
  EXPECT_EQ(SlotSettingName(0, "id"), "comport.id");
  EXPECT_EQ(SlotSettingName(7, "kind"), "reader8.kind");

  TSettingsList user = List({{"reader3.device", "COM7"},
                             {"reader2.baudrate", "19200"},  // no device: not set
                             {"reader5.kind", "PCSC"},       // every PC/SC reader present
                             {"reader4.kind", "telepathy"}});
  TSettingsList policy = List({{"reader6.device", "COM9"}, {"reader6.parity", "Even"}});
  TEffectiveSettings settings(user, policy);
  // Slot 0 is listed though nothing sets it. Reader 3 counts by its device, reader 5 by its kind
  // alone and reader 6 by the administrator's device. Reader 2 has only a speed, and reader 4
  // falls back to text without a device, so both are left out.
  EXPECT_EQ(settings.ReaderSlots(), (std::vector<std::size_t>{0, 2, 4, 5}));
  EXPECT_EQ(settings.Get("reader5.kind"), "pcsc") << "as the list spells it";
  EXPECT_EQ(settings.Get("reader4.kind"), "text");
  // Reader 4 is not in use, yet its bad kind is still reported.
  EXPECT_EQ(settings.Problems(),
            std::vector<std::string>{
                "reader4.kind: «telepathy» — нет среди допустимых значений, используется text"});
  const std::string text = settings.Text();
  EXPECT_NE(text.find("reader3.device=COM7"), std::string::npos);
  EXPECT_EQ(text.find("reader2."), std::string::npos) << "a reader not set is not logged";

  TSettingsValues shown;
  settings.Show(shown);
  ASSERT_EQ(shown.Readers.size(), 4u);
  // Positions in Readers are not slots: position 1 holds slot 2 and position 3 holds slot 5. Code
  // that saves or names a reader has to go by Slot.
  EXPECT_EQ(shown.Readers[1].Slot, 2u);
  EXPECT_EQ(shown.Readers[1].Device, "COM7");
  EXPECT_EQ(shown.Readers[1].Kind, "text");
  EXPECT_EQ(shown.Readers[3].Parity, "Even");
  EXPECT_EQ(shown.SetByAdmin, (std::vector<std::string>{"reader6.device", "reader6.parity"}));
}

// Two serial readers cannot share a port, and the fault is laid on the later one, so the user is
// sent to the reader just added.
TEST(EffectiveSettings, TheWindowRefusesOnePortForTwoReadersAtTheSecond) {
  TSettingsValues values;
  TSettingsList none;
  TEffectiveSettings(none, none).Show(values);
  values.Readers[0].Device = "COM3";
  // The 3 is a slot, so this reader is called number 4 in messages and "reader4." in names,
  // although it stands at position 1 of Readers.
  AddReader(values, 3).Device = "COM3";
  const TSettingInfo* field = nullptr;
  EXPECT_EQ(SettingsValuesProblem(values, &field),
            "Считыватель 4, Имя порта: «COM3» — уже выбран для считывателя 1");
  EXPECT_EQ(field, FindSetting("reader4.device"));
  // PC/SC names are not serial ports.
  values.Readers[1].Kind = "pcsc";
  EXPECT_EQ(SettingsValuesProblem(values), "");
  // The other checks still hold for a PC/SC reader; only the clash of device names is lifted.
  values.Readers[1].Mifare = "yes";
  EXPECT_EQ(SettingsValuesProblem(values),
            "Считыватель 4, Код карты из строк Mifare: «yes» — не 0 и не 1");
  // Slots 0 and 3 are taken, so 1 is the lowest one free.
  EXPECT_EQ(FreeReaderSlot(values), 1u);
}

// The list starts with slots 0, 1 and 4. The new reader gets slot 2 and is inserted before slot 4,
// keeping the list in slot order; the result is its position, or -1 when the list is full.
TEST(EffectiveSettings, AReaderAddedTakesTheFirstFreeSlotInItsPlaceUntilAllAreListed) {
  std::vector<TReaderValues> readers(3);
  readers[1].Slot = 1;
  readers[2].Slot = 4;  // slots 2 and 3 were removed
  EXPECT_EQ(AddNextReader(readers), 2);
  EXPECT_EQ(readers[2].Slot, 2u);
  EXPECT_EQ(readers[2].BaudRate, "9600") << "with its defaults";
  EXPECT_EQ(readers[2].Kind, "text");
  std::vector<std::size_t> slots;
  // Four calls fill slots 3, 5, 6 and 7, and the fifth returns -1 and ends the loop.
  while (AddNextReader(readers) >= 0) {
  }
  for (const TReaderValues& reader : readers) slots.push_back(reader.Slot);
  EXPECT_EQ(slots, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(AddNextReader(readers), -1);
  EXPECT_EQ(readers.size(), std::size_t{MaxReaders});
}

// ReaderKindOf compares exactly and takes unknown text as Text, so it must be given the spelling
// that Get returns, not the raw stored one. A new kind needs adding to this list to be covered.
TEST(EffectiveSettings, EachReaderKindIsReadBackFromItsStoredText) {
  for (TReaderKind kind : {TReaderKind::Text, TReaderKind::Framed, TReaderKind::Pcsc})
    EXPECT_EQ(ReaderKindOf(ReaderKindName(kind)), kind) << ReaderKindName(kind);
  EXPECT_EQ(ReaderKindOf(""), TReaderKind::Text);
  EXPECT_EQ(ReaderKindOf("PCSC"), TReaderKind::Text) << "Get gives the list's spelling first";
}

// A three-way merge: origins in stored but not in shown were added meanwhile and are appended to
// the edited list. In the second row only new.example is such an addition; a.example was shown and
// then removed, so it does not come back.
TEST(EffectiveSettings, OriginListsMergeWhatWasAnsweredWhileTheWindowWasOpen) {
  struct Case {
    const char* shown;
    const char* edited;
    const char* stored;
    const char* merged;
  } cases[] = {
      // Left as shown: the stored list, answers included.
      {"https://a.example", "https://a.example", "https://a.example https://new.example",
       "https://a.example https://new.example"},
      // Edited: the user's list, then what was added meanwhile.
      {"https://a.example https://b.example", "https://b.example https://c.example",
       "https://a.example https://b.example https://new.example",
       "https://b.example https://c.example https://new.example"},
      // Removed by the user: stays removed; added meanwhile to an emptied list.
      {"https://a.example", "", "https://a.example https://new.example", "https://new.example"},
      // Written differently, the same origin is not added twice.
      {"", "https://new.example:443", "https://new.example", "https://new.example:443"},
  };
  // In the last row the stored origin counts as added meanwhile, but 443 is the default port of
  // https, so it equals the edited one and the user's spelling is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edited);
    EXPECT_EQ(MergeOriginLists(c.shown, c.edited, c.stored), c.merged);
  }
}

// Removing the key gives each test an empty store, so what is found there afterwards was written
// by that test.
class EffectiveSettingsSave : public testing::Test {
 protected:
  void SetUp() override {
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
  }
  // Reads the raw store, bypassing TEffectiveSettings, so the tests see what was written and not
  // what applies.
  static std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> stored;
    for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
    return stored;
  }
};

// The store is empty at the start, so the 8100 and "other" found in it came from the user list in
// memory: a save writes that list along with the edits.
TEST_F(EffectiveSettingsSave, TheUsersEditsAreStoredAndTheAdministratorsNever) {
  TSettingsList user = List({{"websocket.port", "8100"}, {"other", "kept"}});
  TSettingsList policy = List({{"websocket.port", "9000"}, {"comport.id", "USB\\VID_1A86"}});
  TEffectiveSettings settings(user, policy);
  TSettingsValues shown;
  settings.Show(shown);
  // The administrator's comport.id is not listed, as it lies outside the settings table.
  EXPECT_EQ(shown.SetByAdmin, std::vector<std::string>{"websocket.port"});
  EXPECT_EQ(shown.WebSocketPort, "9000");

  TSettingsValues edited = shown;
  edited.WebSocketPort = "1234";  // a window that let it through
  edited.Readers[0].Device = "COM4";
  edited.WebSocketSameUser = "0";
  // Has no lasting effect here, because the administrator's list names comport.id as well; the
  // count of 0 below confirms it.
  settings.SetUserValue("comport.id", "USB\\VID_0403");
  // edited is changed by the call: the port typed as 1234 is put back to the 9000 in force.
  settings.SaveUserEdits(shown, edited);
  EXPECT_EQ(edited.WebSocketPort, "9000") << "what applies is given back";
  const auto stored = Stored();
  EXPECT_EQ(stored.at("websocket.port"), "8100") << "the user's own value stays";
  EXPECT_EQ(stored.at("comport.device"), "COM4");
  EXPECT_EQ(stored.at("websocket.sameuser"), "0");
  EXPECT_EQ(stored.at("other"), "kept");
  EXPECT_EQ(stored.count("comport.id"), 0u);
  // Fourteen settings of the table, the port among them with the user's 8100, plus "other".
  EXPECT_EQ(stored.size(), 15u) << "every setting but the administrator's, and the foreign one";
}

// Shown are slots 0 to 3: the first reader, readers 2 and 4 by the user's devices and reader 3 by
// the administrator's. Reader 7 has only a speed, so it is never shown, and a save must not take
// its absence from the edited list for a removal.
TEST_F(EffectiveSettingsSave, ReadersAddedAreStoredWholeRemovedOnesGoBackToTheirDefaults) {
  TSettingsList user = List({{"reader2.device", "COM5"},
                             {"reader2.name", "Вход"},
                             {"reader4.device", "COM6"},
                             {"reader7.baudrate", "57600"}});
  TSettingsList policy = List({{"reader3.device", "COM9"}});
  TEffectiveSettings settings(user, policy);
  TSettingsValues shown;
  settings.Show(shown);
  ASSERT_EQ(shown.Readers.size(), 4u);

  TSettingsValues edited = shown;
  // Reader 2 and the administrator's reader 3 removed, reader 5 added.
  edited.Readers.erase(edited.Readers.begin() + 1, edited.Readers.begin() + 3);
  // The reference points into edited.Readers, so no reader may be added or removed while it is in
  // use.
  TReaderValues& added = AddReader(edited, FreeReaderSlot(edited));
  EXPECT_EQ(added.Slot, 1u) << "the first free slot";
  added.Device = "COM8";
  added.Kind = "framed";
  settings.SaveUserEdits(shown, edited);

  const auto stored = Stored();
  EXPECT_EQ(stored.at("reader2.device"), "COM8");
  EXPECT_EQ(stored.at("reader2.kind"), "framed");
  // The new reader takes over slot 1, where the name "Вход" was stored. Writing it whole, empty
  // values included, keeps that old name from passing to it.
  EXPECT_EQ(stored.at("reader2.name"), "") << "the new reader's, not the removed one's";
  EXPECT_EQ(stored.count("reader3.device"), 0u) << "the administrator's reader is not written";
  EXPECT_EQ(stored.at("reader4.device"), "COM6");
  EXPECT_EQ(stored.at("reader7.baudrate"), "57600") << "a reader never shown keeps what it had";
  EXPECT_EQ(stored.count("reader5.device"), 0u);
  // Slot 2 was erased from the edited list, but the administrator's device still puts it in use.
  EXPECT_EQ(settings.ReaderSlots(), (std::vector<std::size_t>{0, 1, 2, 3}))
      << "the administrator's reader stays";
}

// SaveUserValue writes without a separate save step. For a setting the administrator holds, the
// call is passed over without an error and neither the store nor the value in force changes.
TEST_F(EffectiveSettingsSave, AFollowedValueIsSavedAtOnceUnlessTheAdministratorSetIt) {
  TSettingsList user = List({{"comport.device", "COM3"}});
  TSettingsList policy = List({{"reader2.device", "COM9"}});
  TEffectiveSettings settings(user, policy);
  settings.SaveUserValue("comport.device", "COM4");
  settings.SaveUserValue("reader2.device", "COM5");
  const auto stored = Stored();
  EXPECT_EQ(stored.at("comport.device"), "COM4");
  EXPECT_EQ(stored.count("reader2.device"), 0u);
  EXPECT_EQ(settings.Get("reader2.device"), "COM9");
}

// SaveUserEdits throws when the store refuses the write, but by then the edit is in force. A
// caller that catches the error must not assume that the old values are back.
TEST_F(EffectiveSettingsSave, AnEditThatCannotBeStoredStillAppliesForThisRun) {
  TSettingsList user, policy;
  TEffectiveSettings settings(user, policy);
  TSettingsValues shown;
  settings.Show(shown);
  TSettingsValues edited = shown;
  edited.WebSocketOrigins = "https://a.example";
  const std::string where = test::MakeSettingsKeyUnwritable();
  EXPECT_THROW(settings.SaveUserEdits(shown, edited), std::runtime_error);
  // Made writable again before the checks, so that a failing expectation cannot leave the store
  // locked for later tests.
  test::MakeSettingsKeyWritable();
  EXPECT_EQ(settings.Get("websocket.origins"), "https://a.example");
  // The failed save left nothing half written.
  EXPECT_TRUE(test::RawValues().empty());
}

}  // namespace
}  // namespace mervane
