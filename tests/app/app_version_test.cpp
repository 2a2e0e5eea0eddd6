/*
 * Pins the version in its three forms; the out-parameters start at 9 so that a number left unset
 * by GetAppVersion fails the test.
 */
#include "app/app_version.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

TEST(AppVersion, IsTheBuildsFileVersion) {
  std::uint16_t major = 9, minor = 9, release = 9, build = 9;
  EXPECT_EQ(GetAppVersion(major, minor, release, build), "1.0.1 Build 24");
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(release, 1);
  EXPECT_EQ(build, 24);
  EXPECT_EQ(AppVersion(), "1.0.1 Build 24");
  EXPECT_EQ(AppVersionNumbers(), "1.0.1.24");
}

}  // namespace
}  // namespace mervane
