/*
 * Pins the conversions that turn single-byte text into UTF-8 and mend broken UTF-8 with U+FFFD,
 * the bytes EF BF BD. SanitizeUtf8 also serves as the judge of AnsiToUtf8: text it hands back
 * unchanged holds no invalid sequence.
 */
#include "app/ansi_text.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

TEST(AnsiText, Windows1252IsMappedByteForByte) {
  EXPECT_EQ(Windows1252ToUtf8("abc"), "abc");
  EXPECT_EQ(Windows1252ToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
  EXPECT_EQ(Windows1252ToUtf8("\xE9"), "\xC3\xA9");      // e acute
  EXPECT_EQ(Windows1252ToUtf8("\x81"), "\xEF\xBF\xBD");  // undefined in 1252
  // The length is passed because a string built from the bare literal would end at the NUL and
  // test only "a".
  EXPECT_EQ(Windows1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Bad bytes are replaced one at a time, so C0 AF gives two marks and ED A0 80 three.
TEST(AnsiText, SanitizeKeepsValidUtf8AndReplacesEveryInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Тэрна", "Тэрна"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 4-byte sequence
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // never valid
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out);
}

TEST(AnsiText, AnyBytesBecomeValidUtf8) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string converted = AnsiToUtf8(all);
  EXPECT_EQ(SanitizeUtf8(converted), converted);
  EXPECT_EQ(AnsiToUtf8("Em-Marine 123,45678"), "Em-Marine 123,45678");
}

}  // namespace
}  // namespace mervane
