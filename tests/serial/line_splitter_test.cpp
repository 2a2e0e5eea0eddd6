/*
 * Feeds TLineSplitter text in pieces and compares the lines and drop reports that come back
 * through its callbacks. In line mode only CR LF ends a line, wherever the pieces are cut, and
 * Pending tells how many bytes are held for an unfinished one. A line longer than MaxLineBytes is
 * reported once and skipped through its own line end. Without line mode the pieces pass straight
 * through.
 */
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
  // Both callbacks hold this object's address, so a TSplit must stay where it was built.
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
  // The third case keeps "thi", hence 3 pending. In "a\r", "b\n" the CR is followed by b, so all 4
  // bytes stay held; in "x\r\r\n" only the second CR belongs to the line end.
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
  // An empty piece is not relayed, so three feeds give two entries.
  split.Splitter.Feed("");
  split.Splitter.Feed("\ndef");
  EXPECT_EQ(split.Lines, (std::vector<std::string>{"abc\r", "\ndef"}));
  EXPECT_EQ(split.Splitter.Pending(), 0u);
}

TEST(LineSplitter, NoiseWithoutLineEndsIsBoundedAndDroppedWholeThroughItsLineEnd) {
  TSplit split;
  const std::string noise(4096, 'z');
  for (int i = 0; i < 20 * 256; ++i) {  // 20 MiB
    split.Splitter.Feed(noise);
    // Checked after each piece, since the bound must hold throughout the flood and not just at its
    // end.
    ASSERT_LE(split.Splitter.Pending(), TLineSplitter::MaxLineBytes);
  }
  EXPECT_EQ(split.Drops, 1) << "one report per over-long line";
  // What ends the noise is its own tail, never relayed; the next line is.
  split.Splitter.Feed("zzz Em-Marine 123,45678\r\nEm-Marine 999,00001\r\n");
  EXPECT_EQ(split.Lines, (std::vector<std::string>{"Em-Marine 999,00001"}));
  EXPECT_EQ(split.Drops, 1);
}

TEST(LineSplitter, AnOverLongLineEndsOnlyAtACrLfWhereverThePiecesSplitIt) {
  const std::size_t max = TLineSplitter::MaxLineBytes;
  // One byte over the bound, the shortest line that must be dropped.
  const std::string over(max + 1, 'n');
  struct TCase {
    std::vector<std::string> Pieces;
    std::vector<std::string> Lines;
    int Drops;
  };
  // In the last case max bytes and a CR may still become a line, so they are held; the x makes the
  // CR content, the line is over the bound, and everything through the next CR LF goes as one
  // drop.
  const TCase cases[] = {
      {{over + "\r\nok\r\n"}, {"ok"}, 1},
      {{over, "\r", "\n", "ok\r\n"}, {"ok"}, 1},
      {{over + "\r", "\nok\r\n"}, {"ok"}, 1},
      {{over, "a\nb\r", "c\r\n", "ok\r\n"}, {"ok"}, 1},  // LF or CR alone ends nothing
      {{over + "\r\n", over + "\r\n", "ok\r\n"}, {"ok"}, 2},
      // Exactly the bound is a line, also when its CR comes apart from its LF.
      {{std::string(max, 'q') + "\r\n"}, {std::string(max, 'q')}, 0},
      {{std::string(max, 'q'), "\r", "\nok\r\n"}, {std::string(max, 'q'), "ok"}, 0},
      {{std::string(max, 'q') + "\r", "x\r\nok\r\n"}, {"ok"}, 1},
  };
  for (const TCase& c : cases) {
    TSplit split;
    for (const std::string& piece : c.Pieces) split.Splitter.Feed(piece);
    EXPECT_EQ(split.Lines, c.Lines) << c.Pieces.size() << " pieces, " << c.Pieces[0].size();
    EXPECT_EQ(split.Drops, c.Drops) << c.Pieces.size() << " pieces, " << c.Pieces[0].size();
    // All cases finish with a CR LF, so neither a line nor the rest of a dropped one may remain.
    EXPECT_EQ(split.Splitter.Pending(), 0u);
  }
}

TEST(LineSplitter, ACrLfAcrossTheBoundIsStillALineEnd) {
  TSplit split;
  // The text and its CR fill the bound exactly, and the LF comes as one byte more. The line end
  // does not count towards the length, so this must not be a drop.
  split.Splitter.Feed(std::string(TLineSplitter::MaxLineBytes - 1, 'q') + "\r");
  split.Splitter.Feed("\nnext\r\n");
  EXPECT_EQ(split.Drops, 0);
  ASSERT_EQ(split.Lines.size(), 2u);
  EXPECT_EQ(split.Lines[0].size(), TLineSplitter::MaxLineBytes - 1);
  EXPECT_EQ(split.Lines[1], "next");
}

}  // namespace
}  // namespace mervane
