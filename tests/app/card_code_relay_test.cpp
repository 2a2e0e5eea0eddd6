/*
 * Checks that a reader's line is cut down to its card code when it holds one and is otherwise
 * passed on whole. CardCodeOrLine is tested on short lines, FindCardCode on huge ones.
 */
#include "app/card_code_relay.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

// The code counts only after the marker, spelt in this case, and at the very end of the line. The
// last code wins, and only three digits before the comma are taken, so 1234,56789 gives 234,56789.
TEST(CardCodeRelay, ReaderLinesBecomeCardCodesOrPassUnchanged) {
  struct Case {
    const char* line;
    const char* sent;  // empty: nothing is sent
  } cases[] = {
      {"Em-Marine 123,45678", "123,45678"},
      {"Em-Marine123,45678", "123,45678"},
      {"xx Em-Marine (01) 999,00001", "999,00001"},
      {"Em-Marine 111,22222 333,44444", "333,44444"},
      {"Em-Marine 1234,56789", "234,56789"},
      {"Em-Marine 123,45678 A", "Em-Marine 123,45678 A"},
      {"Em-Marine 123,4567", "Em-Marine 123,4567"},
      {"Em-Marine 123,456789", "Em-Marine 123,456789"},
      {"em-marine 123,45678", "em-marine 123,45678"},
      {"123,45678", "123,45678"},
      {"123,45678 Em-Marine", "123,45678 Em-Marine"},
      {"Em-Marine\r\n123,45678", "123,45678"},  // '.' also matches line breaks
      {"Em-Marin123,45678", "Em-Marin123,45678"},
      {"", ""},  // nothing is sent
  };
  for (const Case& c : cases) EXPECT_EQ(CardCodeOrLine(c.line), c.sent) << c.line;
}

// A matcher that recursed for each byte would exhaust the stack on these lines.
TEST(CardCode, TenMegabyteLinesAreMatchedWithoutRecursion) {
  std::string longLine = "Em-Marine " + std::string(10 * 1024 * 1024, 'x') + " 123,45678";
  EXPECT_EQ(FindCardCode(longLine), std::optional<std::string>("123,45678"));
  std::string noMarker(10 * 1024 * 1024, 'E');
  noMarker += "123,45678";
  EXPECT_EQ(FindCardCode(noMarker), std::nullopt);
  std::string noCode = "Em-Marine " + std::string(10 * 1024 * 1024, '1');
  EXPECT_EQ(FindCardCode(noCode), std::nullopt);
}

}  // namespace
}  // namespace mervane
