/*
 * Checks a table of port settings against both the error text and the parsed range, then the way
 * back from a range to its text and its port count.
 */
#include "app/port_range.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

TEST(PortRange, ParsesPortsAndRangesAndNamesWhatIsWrong) {
  struct TCase {
    const char* Text;
    int First, Last;    // when it is valid
    const char* Error;  // else
  };
  // The limit counts both ends: 65436-65535 is 65535 - 65436 + 1 = 100 ports and passes, while
  // 8072-8172 is 101 and fails. The last entry would become 8072 if its value wrapped at 32 bits,
  // so it must be rejected before that can happen.
  const TCase cases[] = {
      {"8072", 8072, 8072, ""},
      {"8072-8081", 8072, 8081, ""},
      {"08072", 8072, 8072, ""},
      {"1", 1, 1, ""},
      {"65436-65535", 65436, 65535, ""},  // 100 ports, the most
      {"8072-8072", 8072, 8072, ""},
      {"8072-8172", 0, 0, "больше 100 портов"},
      {"1-65535", 0, 0, "больше 100 портов"},
      {"8081-8072", 0, 0, "начало диапазона больше конца"},
      {"0", 0, 0, "порт вне 1–65535"},
      {"65536", 0, 0, "порт вне 1–65535"},
      {"65530-65540", 0, 0, "порт вне 1–65535"},
      {"0-10", 0, 0, "порт вне 1–65535"},
      {"", 0, 0, "не номер порта"},
      {" 8072", 0, 0, "не номер порта"},
      {"8072 - 8081", 0, 0, "не номер порта"},
      {"80x72", 0, 0, "не номер порта"},
      {"+8072", 0, 0, "не номер порта"},
      {"-8072", 0, 0, "не номер порта"},
      {"8072-", 0, 0, "не номер порта"},
      {"8072--8081", 0, 0, "не номер порта"},
      {"8072-8081-8090", 0, 0, "не номер порта"},
      {"8072,8073", 0, 0, "не номер порта"},
      {"0x1F90", 0, 0, "не номер порта"},
      {"4294975368", 0, 0, "не номер порта"},  // 8072 + 2^32
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PortRangeError(c.Text), c.Error) << c.Text;
    const std::optional<TPortRange> range = ParsePortRange(c.Text);
    // An empty Error marks a valid entry, so the parser must give a range exactly where the error
    // function has nothing to say.
    ASSERT_EQ(range.has_value(), *c.Error == 0) << c.Text;
    if (!range) continue;
    EXPECT_EQ(range->First, c.First) << c.Text;
    EXPECT_EQ(range->Last, c.Last) << c.Text;
  }
}

TEST(PortRange, WritesItselfAsTheSettingDoes) {
  // A single port is written without a dash, although "8072-8072" is also accepted as input.
  EXPECT_EQ((TPortRange{8072, 8072}).Text(), "8072");
  EXPECT_EQ((TPortRange{8072, 8081}).Text(), "8072-8081");
  // Both ends count: 8081 - 8072 + 1 = 10.
  EXPECT_EQ((TPortRange{8072, 8081}).Count(), 10);
}

}  // namespace
}  // namespace mervane
