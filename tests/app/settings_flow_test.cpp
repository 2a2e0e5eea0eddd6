/*
 * Runs the settings command from loading the store to handing on the user's choice, with a fake
 * window, a fake serial device and scratch storage. Run() wires hooks that append one text per
 * call to Calls, so a test can check both what was handed on and in which order. What was saved is
 * read back with Stored(), past the store's own code. A test prepares the raw store, Policy, Port
 * and Window.User before it calls Run(). The last test checks ChangedReaders by itself.
 */
#include "app/settings_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/autorun.h"
#include "app/settings_store.h"
#include "app/settings_table.h"
#include "serial/serial_port.h"
#include "tests/app/fake_views.h"
#include "tests/app/settings_fixture.h"
#include "tests/serial/fake_serial_comm.h"

namespace mervane {
namespace {

using TFakeWindow = test::TFakeSettingsView;

// The fixture holds one window, policy and port per test, while the stored settings and the
// autostart entry outlive a test and are therefore reset here.
class SettingsFlow : public testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: on Linux it sets the environment variables that the settings path is
    // built from, and the calls below would otherwise touch the real user's files.
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
    SetAutorun(false);
    Port.SetBaudRate(br__9600);
  }
  void TearDown() override { SetAutorun(false); }

  // Loads the store as the program does and runs the command once.
  void Run() {
    // Loaded afresh on each call, so a second Run() in one test sees what the first one stored.
    TSettingsList user;
    LoadSettings(user);
    TEffectiveSettings settings(user, Policy);
    TSettingsFlowHooks hooks;
    hooks.ReaderStateText = [] { return std::string("порт не выбран"); };
    hooks.ServerStateText = [] { return std::string("слушает 127.0.0.1:8072"); };
    hooks.Closed = [] { return false; };
    // The exception arrives as a pointer, and its text can be had only by throwing it again.
    // Something not derived from std::exception would leave this hook and fail the test.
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
    hooks.ReadersChanged = [this](const std::vector<std::size_t>& slots) {
      std::string text = "changed";
      // Piece by piece: GCC 12 warns wrongly (-Wrestrict) about " " + a number.
      for (std::size_t slot : slots) {
        // Slots count from 0 and setting names from 1: slots 1 and 2 are recorded as "changed 2
        // 3", matching reader2.* and reader3.*.
        text += ' ';
        text += std::to_string(slot + 1);
      }
      Calls.push_back(text);
    };
    hooks.ReaderChosen = [this](const TSettingsValues& chosen) {
      Calls.push_back("reader " + chosen.Readers[0].Device + " " + chosen.Readers[0].BaudRate);
    };
    TSettingsFlow(Window, settings, Port, hooks).Run();
  }

  // Names are kept as spelled in the store; if one occurs twice, the later value wins.
  static std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> stored;
    for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
    return stored;
  }

  TFakeWindow Window;
  TSettingsList Policy;
  // A real port object over a fake device, so its line settings can be set and read without
  // hardware.
  TSerialPort Port{std::make_unique<TSerialDevice>(
      std::make_unique<test::TFakeSerialComm>(std::make_shared<test::TFakeDevice>()))};
  std::vector<std::string> Calls;
};

TEST_F(SettingsFlow, ShowsWhatAppliesAndCancelChangesNothing) {
  // An older or hand-written store: one value, and one that cannot be used.
  test::CreateEmptySettingsKey();
  // With a store present, missing settings are not filled in on loading. The address, port and
  // same-user values expected below thus come from the effective settings, not from this store.
  ASSERT_TRUE(test::PutRawValue("comport.device", "COM3", test::TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("websocket.ip", "", test::TRawKind::String));
  // Differs from the 9600 of SetUp and is not in the store, so 19200 and Even can only have come
  // from the port.
  Port.SetBaudRate(br_19200);
  Port.SetParity(pEven);
  Run();
  ASSERT_EQ(Window.Shown.size(), 1u);
  const TSettingsValues& shown = Window.Shown[0];
  EXPECT_EQ(shown.WebSocketIP, "127.0.0.1");
  EXPECT_EQ(shown.WebSocketPort, "8072");
  EXPECT_EQ(shown.WebSocketSameUser, "1");
  EXPECT_EQ(shown.Readers[0].Device, "") << "COM3 is not there to be chosen";
  EXPECT_EQ(shown.Readers[0].BaudRate, "19200") << "what the port runs with";
  EXPECT_EQ(shown.Readers[0].Parity, "Even");
  EXPECT_EQ(shown.Readers[0].State, "порт не выбран");
  EXPECT_EQ(shown.ServerState, "слушает 127.0.0.1:8072");
  EXPECT_TRUE(Calls.empty());
  // Still just the two values put in above: cancelling wrote neither defaults nor the corrected
  // address.
  EXPECT_EQ(Stored().size(), 2u);

  // With the window already open, the command brings it to the front and does not show it a second
  // time.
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
    values.Readers[0].Device = "COM9";
    values.Readers[0].BaudRate = "115200";
    return true;
  };
  Run();
  // Slot 0 is reported as "changed 1". The reader hook comes last, after the list of changed
  // readers.
  EXPECT_EQ(Calls, (std::vector<std::string>{"admission", "server 0.0.0.0 9001", "changed 1",
                                             "reader COM9 115200"}));
  const auto stored = Stored();
  EXPECT_EQ(stored.at("websocket.ip"), "127.0.0.1") << "the user's own, as a first start has it";
  EXPECT_EQ(stored.at("websocket.port"), "9001");
  EXPECT_EQ(stored.at("websocket.sameuser"), "0");
  EXPECT_EQ(stored.at("comport.id"), "") << "a port the list did not describe";
  EXPECT_TRUE(IsAutorun());
}

TEST_F(SettingsFlow, AChoiceThatCannotBeStoredIsReportedAndStillApplied) {
  Window.User = [](TSettingsValues& values) {
    values.Readers[0].Device = "COM9";
    return true;
  };
  // Made unwritable after the fixture's setup and just before the run, so the failure falls on the
  // save.
  const std::string where = test::MakeSettingsKeyUnwritable();
  Run();
  // Undone before the ASSERT, which would leave the test at once. RemoveSettingsKey in the next
  // SetUp takes away only the settings themselves, not the parent that blocks them.
  test::MakeSettingsKeyWritable();
  // The four calls of a normal OK and the error, which comes third; the reader is still handed on
  // at the end.
  ASSERT_EQ(Calls.size(), 5u);
  EXPECT_EQ(Calls[2].rfind("error: Could not save the settings to " + where + ": ", 0), 0u)
      << Calls[2];
  EXPECT_EQ(Calls[4], "reader COM9 9600");
}

TEST_F(SettingsFlow, OkTellsWhichReadersChangedAndStoresTheirIdentities) {
  // On Linux PutRawValue opens the file but does not make its folder, so the folder has to exist
  // first.
  test::CreateEmptySettingsKey();
  ASSERT_TRUE(test::PutRawValue("reader2.device", "COM5", test::TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("reader2.id", "1A86:7523#OLD", test::TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("reader3.kind", "pcsc", test::TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("reader3.device", "ACS ACR122U 00 00", test::TRawKind::String));
  Window.User = [](TSettingsValues& values) {
    // Readers 2 and 3 are stored, yet three are shown: reader 1 is listed even without stored
    // values.
    EXPECT_EQ(values.Readers.size(), 3u);
    EXPECT_EQ(values.Readers[1].Device, "") << "COM5 is not there to be chosen";
    EXPECT_EQ(values.Readers[2].Device, "ACS ACR122U 00 00") << "a PC/SC name stays";
    // Erasing moves reader 3 to index 1, but it keeps its slot 2. The name given next is therefore
    // stored as reader3.name, and the report names 2 (removed) and 3 (renamed).
    values.Readers.erase(values.Readers.begin() + 1);  // reader 2 removed
    values.Readers[1].Name = "Касса";
    return true;
  };
  Run();
  EXPECT_EQ(Calls[2], "changed 2 3");
  const auto stored = Stored();
  EXPECT_EQ(stored.at("reader2.device"), "");
  EXPECT_EQ(stored.at("reader2.id"), "") << "a removed reader is followed no more";
  EXPECT_EQ(stored.at("reader3.name"), "Касса");
  EXPECT_EQ(stored.at("reader3.id"), "");
  // Nothing is written for a reader that was neither stored nor chosen.
  EXPECT_EQ(stored.count("reader4.id"), 0u);
}

// Results are slots, not positions in the list: with slots 0, 1 and 4, an edit of Readers[2] is
// expected as 4.
TEST(ChangedReaders, AReaderCountsWhenASettingDiffersOrItIsInOneListOnly) {
  TSettingsValues shown;
  for (std::size_t slot : {0, 1, 4}) AddReader(shown, slot);
  struct Case {
    const char* what;
    std::function<void(TSettingsValues&)> edit;
    std::vector<std::size_t> changed;
  } cases[] = {
      {"nothing", [](TSettingsValues&) {}, {}},
      {"a line setting", [](TSettingsValues& v) { v.Readers[2].Parity = "Odd"; }, {4}},
      {"the name", [](TSettingsValues& v) { v.Readers[0].Name = "Вход"; }, {0}},
      {"the state alone", [](TSettingsValues& v) { v.Readers[1].State = "подключён"; }, {}},
      {"removed and added",
       [](TSettingsValues& v) {
         // Takes out slot 1 and adds slot 7. The list is as long as before, so comparing by
         // position or by length would not give {1, 7}.
         v.Readers.erase(v.Readers.begin() + 1);
         AddReader(v, 7);
       },
       {1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSettingsValues chosen = shown;
    c.edit(chosen);
    EXPECT_EQ(ChangedReaders(shown, chosen), c.changed);
  }
}

}  // namespace
}  // namespace mervane
