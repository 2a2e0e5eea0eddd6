#include "serial/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervane {
namespace {

struct TSplit {
  std::vector<std::string> Lines;
  int Drops = 0;
  TLineSplitter Splitter;
  explicit TSplit(bool crlf = true)
      : Splitter(
            crlf, [this](std::string line) { Lines.push_back(std::move(line)); },
            [this] { ++Drops; }) {}
};

TEST(LineSplitter, CutsCrLfLinesWhereverThePiecesSplitThem) {
  struct TCase {
    std::vector<std::string> Pieces;
    std::vector<std::string> Lines;
    std::size_t Pending;
  };
  const TCase cases[] = {
      {{"Em-Marine 123,45678\r\n"}, {"Em-Marine 123,45678"}, 0},
      {{"Em-Mar", "ine 1", "23,45678\r", "\n"}, {"Em-Marine 123,45678"}, 0},
      {{"first\r\nsecond\r\nthi"}, {"first", "second"}, 3},
      {{"\r\n\r\n"}, {"", ""}, 0},
      {{"\r", "\n", "\r", "\n"}, {"", ""}, 0},
      {{"a\nb\rc\r\n"}, {"a\nb\rc"}, 0},  // LF or CR alone ends nothing
      {{"a\r", "b\n"}, {}, 4},
      {{"x\r\r\n"}, {"x\r"}, 0},
  };
  for (const TCase& c : cases) {
    TSplit split;
    for (const std::string& piece : c.Pieces) split.Splitter.Feed(piece);
    EXPECT_EQ(split.Lines, c.Lines) << c.Pieces[0];
    EXPECT_EQ(split.Splitter.Pending(), c.Pending) << c.Pieces[0];
    EXPECT_EQ(split.Drops, 0);
  }
}

TEST(LineSplitter, WithoutLineModeEveryPieceGoesOnAsItIs) {
  TSplit split(false);
  split.Splitter.Feed("abc\r");
  split.Splitter.Feed("");
  split.Splitter.Feed("\ndef");
  EXPECT_EQ(split.Lines, (std::vector<std::string>{"abc\r", "\ndef"}));
  EXPECT_EQ(split.Splitter.Pending(), 0u);
}

TEST(LineSplitter, NoiseWithoutLineEndsIsBoundedReportedOnceAndTheNextLineArrives) {
  TSplit split;
  const std::string noise(4096, 'z');
  for (int i = 0; i < 20 * 256; ++i) {  // 20 MiB
    split.Splitter.Feed(noise);
    ASSERT_LE(split.Splitter.Pending(), TLineSplitter::MaxLineBytes);
  }
  EXPECT_EQ(split.Drops, 1) << "one report per over-long line";
  EXPECT_TRUE(split.Lines.empty());
  split.Splitter.Feed("Em-Marine 123,45678\r\n");
  ASSERT_EQ(split.Lines.size(), 1u);
  EXPECT_LE(split.Lines[0].size(), TLineSplitter::MaxLineBytes);
  EXPECT_EQ(split.Lines[0].substr(split.Lines[0].size() - 19), "Em-Marine 123,45678");

  // The next over-long line is a new occurrence; a line of exactly the bound is kept whole.
  split.Splitter.Feed(std::string(TLineSplitter::MaxLineBytes, 'y') + "\r\n");
  EXPECT_EQ(split.Drops, 1);
  EXPECT_EQ(split.Lines.back().size(), TLineSplitter::MaxLineBytes);
  split.Splitter.Feed(std::string(TLineSplitter::MaxLineBytes + 1, 'y'));
  EXPECT_EQ(split.Drops, 2);
}

TEST(LineSplitter, ACrLfAcrossTheBoundIsStillALineEnd) {
  TSplit split;
  split.Splitter.Feed(std::string(TLineSplitter::MaxLineBytes - 1, 'q') + "\r");
  split.Splitter.Feed("\nnext\r\n");
  EXPECT_EQ(split.Drops, 0);
  ASSERT_EQ(split.Lines.size(), 2u);
  EXPECT_EQ(split.Lines[0].size(), TLineSplitter::MaxLineBytes - 1);
  EXPECT_EQ(split.Lines[1], "next");
}

}  // namespace
}  // namespace mervane
