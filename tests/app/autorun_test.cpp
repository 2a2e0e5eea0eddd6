/*
 * Checks the log-on entry, whose name is "Mervane" plus a suffix hashed from the executable's
 * path, so copies in different folders have separate entries. The tests that write first move to a
 * scratch location and switch autorun off to start from a known state.
 */
#include "app/autorun.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/autorun_entry.h"
#include "tests/app/settings_fixture.h"

#ifdef _WIN32
#include "platform/win32/registry_key.h"
#endif

namespace mervane {
namespace {

// The hash of "abc" is (97 * 128 + 98) * 128 + 99 = 1601891. The suffix prints the 32 bits as a
// signed number, so 2254464844 becomes 2254464844 - 4294967296 = -2040502452.
TEST(Autorun, StringHashAndSuffix) {
  EXPECT_EQ(StringHash(""), 0u);
  EXPECT_EQ(StringHash("abc"), 1601891u);
  EXPECT_EQ(StringHash("C:\\x.exe"), 2254464844u);
  EXPECT_EQ(AutorunSuffixFor("C:\\x.exe"), "-2040502452");
  EXPECT_EQ(AutorunSuffixFor("abc"), "1601891");
  EXPECT_EQ(AutorunSuffixFor(""), "0");
  EXPECT_EQ(AutorunSuffix(), AutorunSuffixFor(ExecutablePathBytes()));
}

TEST(Autorun, SwitchingOnAndOffIsSeenByIsAutorun) {
  test::UseScratchSettingsLocation();
  SetAutorun(false);
  EXPECT_FALSE(IsAutorun());
  SetAutorun(false);  // off when already off: nothing to delete, no error
  SetAutorun(true);
  EXPECT_TRUE(IsAutorun());
  EXPECT_TRUE(AutorunEntryExists("Mervane" + AutorunSuffix()));
  EXPECT_FALSE(AutorunEntryExists("Mervane" + AutorunSuffixFor("C:\\elsewhere.exe")));
#ifdef _WIN32
  // The command is the quoted path, so a blank in it cannot split it.
  TRegistryKey run("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", KEY_READ, false);
  const std::string quoted = '"' + ExecutablePathBytes() + '"';
  EXPECT_EQ(run.ReadText("Mervane" + AutorunSuffix()), quoted);
#endif
  SetAutorun(false);
  EXPECT_FALSE(IsAutorun());
}

TEST(Autorun, AStoreThatCannotBeWrittenIsReportedNamingIt) {
  test::UseScratchSettingsLocation();
  // Switched off while the store can still be written, so the later IsAutorun check shows that the
  // failed write left no entry.
  SetAutorun(false);
  const std::string where = test::MakeAutorunUnwritable();
  if (where.empty()) GTEST_SKIP() << "the system's store cannot be spoilt safely here";
  try {
    SetAutorun(true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string prefix = "Could not save start at log-on to " + where;
    // rfind from position 0 tests for a prefix only, leaving the rest of the message free.
    EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
  }
  EXPECT_FALSE(IsAutorun());
  SetAutorun(false);  // nothing to remove is still no error
  test::MakeAutorunWritable();
}

}  // namespace
}  // namespace mervane
