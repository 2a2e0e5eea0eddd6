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

TEST(EffectiveSettings, AStoredValueIsCheckedAndABadOneIsNamedWithTheDefaultUsed) {
  struct Case {
    const char* name;
    const char* stored;
    const char* applies;
    const char* problem;  // null: the value is used as stored
  } cases[] = {
      {"websocket.port", "80x72", "8072", "не номер порта"},
      {"websocket.port", "", "8072", "не номер порта"},
      {"websocket.port", "0", "8072", "не номер порта"},  // would be any free port
      {"websocket.port", "65536", "8072", "не номер порта"},
      {"websocket.port", " 8072", "8072", "не номер порта"},
      {"websocket.port", "+8072", "8072", "не номер порта"},
      {"websocket.port", "1", "1", nullptr},
      {"websocket.port", "65535", "65535", nullptr},
      {"websocket.port", "8072-8081", "8072-8081", nullptr},
      {"websocket.port", "8000-8099", "8000-8099", nullptr},
      {"websocket.port", "8000-8100", "8072", "не номер порта"},  // 101 ports
      {"websocket.port", "8081-8072", "8072", "не номер порта"},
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
      {"comport.parity", "even", "even", nullptr},  // read without regard to case
      {"comport.flowcontrol", "XonXoff", "None", "нет среди допустимых значений"},
      {"comport.flowcontrol", "hardware", "hardware", nullptr},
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
      TSettingsList user, policy;
      (byAdmin ? policy : user).SetValue(c.name, c.stored);
      TEffectiveSettings settings(user, policy);
      EXPECT_EQ(settings.Get(c.name), c.applies);
      const std::vector<std::string> problems = settings.Problems();
      if (c.problem) {
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], std::string(c.name) + ": «" + c.stored + "» — " + c.problem +
                                   ", используется " + c.applies);
      } else {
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
                                                         {"websocket.sameuser", "1"}}));
  EXPECT_TRUE(settings.Problems().empty()) << "a missing value is no fault";
  EXPECT_EQ(settings.Get("comport.id"), "") << "outside the table: no default";
  EXPECT_EQ(settings.Text().rfind("websocket.ip=127.0.0.1, websocket.port=9000, ", 0), 0u);

  // The administrator's value wins, also over a user's value that is bad.
  user.SetValue("websocket.port", "abc");
  EXPECT_EQ(settings.Get("websocket.port"), "9000");
  EXPECT_TRUE(settings.Problems().empty()) << "the user's value is not read";
}

TEST(EffectiveSettings, TheWindowRefusesABadFieldByItsNameButNotTheAdministrators) {
  TSettingsValues values;
  TSettingsList none;
  TEffectiveSettings(none, none).Show(values);
  EXPECT_EQ(SettingsValuesProblem(values), "");
  values.WebSocketPort = "80x72";
  const TSettingInfo* field = nullptr;
  EXPECT_EQ(SettingsValuesProblem(values, &field), "Порт вебсокета: «80x72» — не номер порта");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->Field, &TSettingsValues::WebSocketPort);
  values.WebSocketIP = "";
  EXPECT_EQ(SettingsValuesProblem(values), "Хост вебсокета: «» — пустой адрес") << "the first";
  values.SetByAdmin = {"websocket.ip", "websocket.port"};
  EXPECT_EQ(SettingsValuesProblem(values), "");
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edited);
    EXPECT_EQ(MergeOriginLists(c.shown, c.edited, c.stored), c.merged);
  }
}

class EffectiveSettingsSave : public testing::Test {
 protected:
  void SetUp() override {
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
  }
  static std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> stored;
    for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
    return stored;
  }
};

TEST_F(EffectiveSettingsSave, TheUsersEditsAreStoredAndTheAdministratorsNever) {
  TSettingsList user = List({{"websocket.port", "8100"}, {"other", "kept"}});
  TSettingsList policy = List({{"websocket.port", "9000"}, {"comport.id", "USB\\VID_1A86"}});
  TEffectiveSettings settings(user, policy);
  TSettingsValues shown;
  settings.Show(shown);
  EXPECT_EQ(shown.SetByAdmin, std::vector<std::string>{"websocket.port"});
  EXPECT_EQ(shown.WebSocketPort, "9000");

  TSettingsValues edited = shown;
  edited.WebSocketPort = "1234";  // a window that let it through
  edited.Device = "COM4";
  edited.WebSocketSameUser = "0";
  settings.SetUserValue("comport.id", "USB\\VID_0403");
  settings.SaveUserEdits(shown, edited);
  EXPECT_EQ(edited.WebSocketPort, "9000") << "what applies is given back";
  const auto stored = Stored();
  EXPECT_EQ(stored.at("websocket.port"), "8100") << "the user's own value stays";
  EXPECT_EQ(stored.at("comport.device"), "COM4");
  EXPECT_EQ(stored.at("websocket.sameuser"), "0");
  EXPECT_EQ(stored.at("other"), "kept");
  EXPECT_EQ(stored.count("comport.id"), 0u);
  EXPECT_EQ(stored.size(), 12u) << "every setting but the administrator's, and the foreign one";
}

TEST_F(EffectiveSettingsSave, AnEditThatCannotBeStoredStillAppliesForThisRun) {
  TSettingsList user, policy;
  TEffectiveSettings settings(user, policy);
  TSettingsValues shown;
  settings.Show(shown);
  TSettingsValues edited = shown;
  edited.WebSocketOrigins = "https://a.example";
  const std::string where = test::MakeSettingsKeyUnwritable();
  EXPECT_THROW(settings.SaveUserEdits(shown, edited), std::runtime_error);
  test::MakeSettingsKeyWritable();
  EXPECT_EQ(settings.Get("websocket.origins"), "https://a.example");
  EXPECT_TRUE(test::RawValues().empty());
}

}  // namespace
}  // namespace mervane
