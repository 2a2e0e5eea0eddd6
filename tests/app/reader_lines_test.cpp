/*
 * Checks how raw reader bytes become a printable line of bounded length, and how a short history
 * of lines drops its oldest ones. The first test runs a table of inputs through EscapeReaderLine;
 * the second fills one TReaderLines past its limit and then clears it.
 */
#include "app/reader_lines.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

TEST(ReaderLines, WhatAReaderSentIsShownPrintableAndBounded) {
  struct Case {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"Em-Marine[5500] 126,58404", "Em-Marine[5500] 126,58404"},
      {"\x02"
       "0A004D760332\x03",
       "\\x020A004D760332\\x03"},
      {"a\r\nb\tc\\d", "a\\r\\nb\\tc\\\\d"},
      {std::string("\0\x7F\xC0\xFF", 4), "\\x00\\x7F\\xC0\\xFF"},  // no code page guessed
      {"\x1B[2J", "\\x1B[2J"},                                     // drawn on no terminal
      {std::string(MaxShownLine, 'x'), std::string(MaxShownLine, 'x')},
      {std::string(MaxShownLine + 1, 'x'), std::string(MaxShownLine, 'x') + "…"},
      {std::string(MaxShownLine + 1, '\x02'),
       [] {
         // The limit counts bytes of input, not characters shown: each \x02 grows to four
         // characters, so four times MaxShownLine of them come before the ellipsis.
         std::string s;
         for (std::size_t i = 0; i < MaxShownLine; ++i) s += "\\x02";
         return s + "…";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.substr(0, 40));
    EXPECT_EQ(EscapeReaderLine(c.raw), c.shown);
  }
}

TEST(ReaderLines, OnlyTheLastFewAreKept) {
  TReaderLines lines;
  for (int i = 0; i < 20; ++i) lines.Add("line " + std::to_string(i));
  ASSERT_EQ(lines.Lines().size(), TReaderLines::Kept);
  EXPECT_EQ(lines.Lines().front(), "line " + std::to_string(20 - TReaderLines::Kept));
  // Were there no line break, rfind would give npos, and npos + 1 wraps to 0, so the whole text
  // would be compared.
  EXPECT_EQ(lines.Text().substr(lines.Text().rfind('\n') + 1), "line 19");
  lines.Clear();
  EXPECT_EQ(lines.Text(), "");
}

}  // namespace
}  // namespace mervane
