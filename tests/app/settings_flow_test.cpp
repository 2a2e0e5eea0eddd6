#include "app/settings_flow.h"

#include <gtest/gtest.h>

#include <map>

#include "app/autorun.h"
#include "app/settings_store.h"
#include "serial/serial_port.h"
#include "tests/app/fake_views.h"
#include "tests/app/settings_fixture.h"
#include "tests/serial/fake_serial_comm.h"

namespace mervane {
namespace {

using TFakeWindow = test::TFakeSettingsView;

class SettingsFlow : public testing::Test {
 protected:
  void SetUp() override {
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
    SetAutorun(false);
    Port.SetBaudRate(br__9600);
  }
  void TearDown() override { SetAutorun(false); }

  // Loads the store as the program does and runs the command once.
  void Run() {
    TSettingsList user;
    LoadSettings(user);
    TEffectiveSettings settings(user, Policy);
    TSettingsFlowHooks hooks;
    hooks.ReaderStateText = [] { return std::string("порт не выбран"); };
    hooks.ServerStateText = [] { return std::string("слушает 127.0.0.1:8072"); };
    hooks.Closed = [] { return false; };
    hooks.ReportException = [this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        Calls.push_back(std::string("error: ") + e.what());
      }
    };
    hooks.AdmissionChanged = [this] { Calls.push_back("admission"); };
    hooks.ServerAddressChosen = [this](const std::string& ip, const std::string& port) {
      Calls.push_back("server " + ip + " " + port);
    };
    hooks.ReaderChosen = [this](const TSettingsValues& chosen) {
      Calls.push_back("reader " + chosen.Device + " " + chosen.BaudRate);
    };
    TSettingsFlow(Window, settings, Port, hooks).Run();
  }

  static std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> stored;
    for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
    return stored;
  }

  TFakeWindow Window;
  TSettingsList Policy;
  TSerialPort Port{std::make_unique<TSerialDevice>(
      std::make_unique<test::TFakeSerialComm>(std::make_shared<test::TFakeDevice>()))};
  std::vector<std::string> Calls;
};

TEST_F(SettingsFlow, ShowsWhatAppliesAndCancelChangesNothing) {
  // An older or hand-written store: one value, and one that cannot be used.
  test::CreateEmptySettingsKey();
  ASSERT_TRUE(test::PutRawValue("comport.device", "COM3", test::TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("websocket.ip", "", test::TRawKind::String));
  Port.SetBaudRate(br_19200);
  Port.SetParity(pEven);
  Run();
  ASSERT_EQ(Window.Shown.size(), 1u);
  const TSettingsValues& shown = Window.Shown[0];
  EXPECT_EQ(shown.WebSocketIP, "127.0.0.1");
  EXPECT_EQ(shown.WebSocketPort, "8072");
  EXPECT_EQ(shown.WebSocketSameUser, "1");
  EXPECT_EQ(shown.Device, "") << "COM3 is not there to be chosen";
  EXPECT_EQ(shown.BaudRate, "19200") << "what the port runs with";
  EXPECT_EQ(shown.Parity, "Even");
  EXPECT_EQ(shown.ReaderState, "порт не выбран");
  EXPECT_EQ(shown.ServerState, "слушает 127.0.0.1:8072");
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Stored().size(), 2u);

  Window.Open = true;
  Run();
  EXPECT_EQ(Window.Shown.size(), 1u);
  EXPECT_EQ(Window.Fronted, 1);
}

TEST_F(SettingsFlow, OkStoresTheChoiceAndHandsItOnInOrder) {
  Policy.SetValue("websocket.ip", "0.0.0.0");
  Window.User = [](TSettingsValues& values) {
    values.Autorun = true;
    values.WebSocketIP = "10.0.0.1";  // the administrator's: ignored
    values.WebSocketPort = "9001";
    values.WebSocketSameUser = "0";
    values.Device = "COM9";
    values.BaudRate = "115200";
    return true;
  };
  Run();
  EXPECT_EQ(Calls,
            (std::vector<std::string>{"admission", "server 0.0.0.0 9001", "reader COM9 115200"}));
  const auto stored = Stored();
  EXPECT_EQ(stored.at("websocket.ip"), "127.0.0.1") << "the user's own, as a first start has it";
  EXPECT_EQ(stored.at("websocket.port"), "9001");
  EXPECT_EQ(stored.at("websocket.sameuser"), "0");
  EXPECT_EQ(stored.at("comport.id"), "") << "a port the list did not describe";
  EXPECT_TRUE(IsAutorun());
}

TEST_F(SettingsFlow, AChoiceThatCannotBeStoredIsReportedAndStillApplied) {
  Window.User = [](TSettingsValues& values) {
    values.Device = "COM9";
    return true;
  };
  const std::string where = test::MakeSettingsKeyUnwritable();
  Run();
  test::MakeSettingsKeyWritable();
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[2].rfind("error: Could not save the settings to " + where + ": ", 0), 0u)
      << Calls[2];
  EXPECT_EQ(Calls[3], "reader COM9 9600");
}

}  // namespace
}  // namespace mervane
