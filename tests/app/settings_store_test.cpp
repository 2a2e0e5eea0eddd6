/*
 * Tests loading and saving of the user's settings and loading of the administrator's against the
 * real store of the system. Raw values are put in and read back through the fixture, so a mistake
 * made alike in loading and saving does not hide itself. A missing store, an empty one and one
 * with a few values are told apart: defaults come only with the first. Where a store lacks a kind
 * of value, the fixture answers false and the test skips that part.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/log.h"

#include "tests/app/settings_fixture.h"

namespace mervane {
namespace {

using test::TRawKind;

// User settings and policy are cleared both before and after a test, because they lie in storage
// that outlasts the fixture object.
class SettingsStore : public testing::Test {
 protected:
  void SetUp() override {
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
    test::RemovePolicy();
  }
  void TearDown() override {
    test::RemoveSettingsKey();
    test::RemovePolicy();
  }

  // Gives the entries as "name=value" in list order, so that one comparison covers names, values
  // and order.
  static std::vector<std::string> Texts(const TSettingsList& list) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < list.Count(); ++i) texts.push_back(list.Text(i));
    return texts;
  }
};

TEST_F(SettingsStore, NoKeyGivesTheDefaultsInOrderAndWritesNothing) {
  TSettingsList list;
  LoadSettings(list);
  EXPECT_EQ(Texts(list),
            (std::vector<std::string>{
                "websocket.ip=127.0.0.1", "websocket.port=8072",
                "comport.device=", "comport.baudrate=9600", "comport.databits=8",
                "comport.stopbits=1", "comport.parity=None", "comport.flowcontrol=None",
                "websocket.origins=", "websocket.origins.denied=", "websocket.sameuser=1",
                "comport.kind=text", "comport.name=", "comport.mifare=0"}));
  TSettingsList again;
  LoadSettings(again);
  // A key that exists but is empty loads as 0 entries, so 14 defaults a second time mean that
  // there is still no key.
  EXPECT_EQ(again.Count(), 14u) << "loading must not have created the key";
}

TEST_F(SettingsStore, AnEmptyKeyGivesAnEmptyList) {
  test::CreateEmptySettingsKey();
  TSettingsList list;
  LoadSettings(list);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Value("websocket.ip"), "");
}

TEST_F(SettingsStore, ValuesComeInStoreOrderAndADifferentlyCasedNameIsReplacedOnSave) {
  // The spelling differs from the one used in the lookups and the assignment below, so both must
  // ignore case.
  ASSERT_TRUE(test::PutRawValue("WebSocket.Port", "9001", TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("comport.device", "COM1", TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("foreign", "keep me", TRawKind::String));
  TSettingsList list;
  LoadSettings(list);
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Value("websocket.port"), "9001");
  EXPECT_EQ(list.Value("websocket.ip"), "") << "missing settings are not filled with defaults";

  list.SetValue("websocket.port", "9002");
  list.SetValue("comport.device", "");
  list.SetValue("websocket.ip", "0.0.0.0");
  SaveSettings(list);

  TSettingsList reloaded;
  LoadSettings(reloaded);
  // Three loaded entries and the new websocket.ip. Had "WebSocket.Port" stayed beside
  // "websocket.port", there would be five.
  EXPECT_EQ(reloaded.Count(), 4u) << "one value per name: the old spelling was replaced";
  EXPECT_EQ(reloaded.Value("websocket.port"), "9002");
  EXPECT_EQ(reloaded.Value("comport.device"), "");
  EXPECT_EQ(reloaded.Value("foreign"), "keep me");
  EXPECT_EQ(reloaded.Value("websocket.ip"), "0.0.0.0");
}

TEST_F(SettingsStore, SaveCreatesTheKeyAndCarriesNonAsciiTextUnchanged) {
  TSettingsList list;
  list.SetValue("websocket.ip", "хост");
  SaveSettings(list);
  TSettingsList reloaded;
  LoadSettings(reloaded);
  // One entry, not fifteen or fourteen: once a store exists, the defaults are no longer added to
  // it.
  ASSERT_EQ(reloaded.Count(), 1u);
  EXPECT_EQ(reloaded.Value("websocket.ip"), "хост");
}

TEST_F(SettingsStore, AValueWithALineBreakOrControlByteIsRefusedByName) {
  // What a page could put into an origin; written, the next start would read
  // "websocket.sameuser=0" as a setting of its own.
  for (const char* bad : {"https://a.example\nwebsocket.sameuser=0", "a\rb", "a\tb", "a\x7f"}) {
    // Each bad value starts without a store, so what is reloaded below can only come from this
    // round.
    test::RemoveSettingsKey();
    TSettingsList list;
    list.SetValue("websocket.port", "9001");
    list.SetValue("websocket.origins", bad);
    try {
      SaveSettings(list);
      // Reached only if SaveSettings did not throw. ADD_FAILURE records it and goes on, so the
      // remaining values are still tried.
      ADD_FAILURE() << "saved: " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("websocket.origins"), std::string::npos) << e.what();
    }
    TSettingsList reloaded;
    LoadSettings(reloaded);
    // Compared with "0" and not with a fixed value, because a missing store reads as the default
    // "1" and an existing one without the setting reads as empty.
    EXPECT_NE(reloaded.Value("websocket.sameuser"), "0");
    EXPECT_EQ(reloaded.Value("websocket.origins"), "") << "the bad value is not stored";
  }
}

TEST_F(SettingsStore, AnExpandableStringReadsUnexpandedAndComesBackAsAPlainString) {
  if (!test::PutRawValue("path", "%TEMP%\\x", TRawKind::ExpandString)) {
    GTEST_SKIP() << "this store has no expandable strings";
  }
  TSettingsList list;
  LoadSettings(list);
  EXPECT_EQ(list.Value("path"), "%TEMP%\\x");
  SaveSettings(list);
  auto raw = test::RawValues();
  // Read raw, since the loaded list holds text alone and cannot tell one string kind from the
  // other.
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].Kind, TRawKind::String);
  EXPECT_EQ(raw[0].Data, "%TEMP%\\x");
}

TEST_F(SettingsStore, ANonStringValueRaisesItsNameAndKeepsWhatWasReadBefore) {
  // Put in before the DWORD so that it is read first; the last check needs it in the list when the
  // load stops.
  ASSERT_TRUE(test::PutRawValue("websocket.ip", "10.0.0.1", TRawKind::String));
  if (!test::PutRawValue("websocket.port", "8072", TRawKind::Dword)) {
    GTEST_SKIP() << "this store has no typed values";
  }
  TSettingsList list;
  try {
    LoadSettings(list);
    // FAIL leaves the test here, so the check after the handler runs only when the exception came.
    FAIL() << "a DWORD value must raise";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid registry data type: \"websocket.port\"");
  }
  EXPECT_EQ(list.Value("websocket.ip"), "10.0.0.1");
}

TEST_F(SettingsStore, TheAdministratorsValuesAreReadAsTheyAreAndNoneIsNoPolicy) {
  // No policy gives an empty list, unlike a missing user store, which gives defaults.
  TSettingsList none;
  LoadPolicySettings(none);
  EXPECT_EQ(none.Count(), 0u);

  ASSERT_TRUE(test::PutPolicyValue("websocket.origins", "https://terna.example https://b.example"));
  ASSERT_TRUE(test::PutPolicyValue("comport.device", "COM3"));
  // The same name in the user's store with another value, to show that neither load picks up the
  // other's.
  ASSERT_TRUE(test::PutRawValue("websocket.origins", "https://mine.example", TRawKind::String));
  // A switch written as a DWORD, as policy templates do, reads as its number.
  const bool numbers = test::PutPolicyValue("websocket.sameuser", "0", TRawKind::Dword);
  TSettingsList policy;
  LoadPolicySettings(policy);
  EXPECT_EQ(policy.Value("websocket.origins"), "https://terna.example https://b.example");
  EXPECT_EQ(policy.Value("comport.device"), "COM3");
  // Two strings, and the DWORD as a third where the store can hold one.
  EXPECT_EQ(policy.Count(), numbers ? 3u : 2u);
  if (numbers) {
    EXPECT_EQ(policy.Value("websocket.sameuser"), "0");
  }

  // Saving the user's settings leaves the administrator's alone.
  TSettingsList user;
  LoadSettings(user);
  EXPECT_EQ(user.Value("websocket.origins"), "https://mine.example");
  // Also set by the policy, as COM3. A save that went to the wrong place would show in the last
  // check.
  user.SetValue("comport.device", "COM4");
  SaveSettings(user);
  TSettingsList again;
  LoadPolicySettings(again);
  EXPECT_EQ(again.Value("comport.device"), "COM3");
}

#ifndef _WIN32
// The first folder of $XDG_CONFIG_DIRS that has the file decides, even one
// whose file cannot be read (logged with its path, and then no policy).
TEST_F(SettingsStore, TheFirstConfigFolderWithTheFileDecides) {
  // A sibling of the policy folder that comes after it in XDG_CONFIG_DIRS. Its port 1 must lose to
  // the port 2 written next.
  const std::string later = std::filesystem::path(test::PolicyDir()).parent_path() / "xdg-later";
  std::filesystem::create_directories(later + "/VESTRA");
  std::ofstream(later + "/VESTRA/Mervane.conf") << "websocket.port=1\n";
  ASSERT_TRUE(test::PutPolicyValue("websocket.port", "2"));
  TSettingsList policy;
  LoadPolicySettings(policy);
  EXPECT_EQ(policy.Value("websocket.port"), "2");

  // A folder where the file belongs: there, yet unreadable.
  test::RemovePolicy();
  // A folder cannot be read as a file even by root, whom missing read permission would not stop.
  std::filesystem::create_directories(test::PolicyDir() + "/VESTRA/Mervane.conf");
  // Made again because RemovePolicy took this folder away too. Its readable file must still not be
  // used, hence the count of 0 below.
  std::filesystem::create_directories(later + "/VESTRA");
  std::ofstream(later + "/VESTRA/Mervane.conf") << "websocket.port=1\n";
  // Lies beside the policy folder, not in it, so RemovePolicy does not remove it and the test does
  // so at its end.
  const std::filesystem::path log = test::PolicyDir() + ".log";
  TSettingsList unreadable;
  {
    // The inner scope ends the log session before the log is opened for reading.
    TLogSession session(log);
    LoadPolicySettings(unreadable);
  }
  EXPECT_EQ(unreadable.Count(), 0u);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The message has to name the path of the unreadable file and the system's reason, and say whose
  // settings apply instead.
  EXPECT_NE(text.find("WARN  Could not read the administrator's settings " + test::PolicyDir() +
                      "/VESTRA/Mervane.conf: Is a directory; the user's settings apply"),
            std::string::npos)
      << text;
  std::filesystem::remove(log);
}
#endif

}  // namespace
}  // namespace mervane
