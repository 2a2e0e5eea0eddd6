#include "serial/frame_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervane {
namespace {

using namespace std::chrono_literals;
using TTime = TFrameCutter::TTime;

// The card 0A004D7603, checksum 0A^00^4D^76^03 = 32.
const std::string Good =
    "\x02"
    "0A004D760332\x03";

// What the cutter said, in order: "frame <bytes>" or "<why> <bytes>".
struct TCut {
  std::vector<std::string> Said;
  TFrameCutter Cutter{
      [this](std::string frame) { Said.push_back("frame " + frame); },
      [this](TFrameDrop why, std::string bytes) {
        static const char* const Names[] = {"checksum", "cut", "malformed", "outside"};
        Said.push_back(std::string(Names[static_cast<int>(why)]) + " " + bytes);
      }};
};

TEST(FrameCutter, FramesWherePiecesSplitThemAndDropsSaidOncePerPiece) {
  struct TCase {
    std::vector<std::string> Pieces;  // all fed within one deadline
    std::vector<std::string> Said;
    bool Open;  // a piece is still open afterwards
  } cases[] = {
      {{Good}, {"frame " + Good}, false},
      {{Good.substr(0, 5), Good.substr(5, 8), Good.substr(13)}, {"frame " + Good}, false},
      {{Good + Good}, {"frame " + Good, "frame " + Good}, false},
      {{"\x02"
        "0a004d760332\x03"},
       {"frame \x02"
        "0a004d760332\x03"},
       false},
      // Line ends between frames are the module's own.
      {{Good + "\r\n" + Good + "\r\n"}, {"frame " + Good, "frame " + Good}, false},
      {{"\x02"
        "0A004D760333\x03"},
       {"checksum \x02"
        "0A004D760333\x03"},
       false},
      // A new frame starts before the old one ended: the old one was cut.
      {{"\x02"
        "0A00" +
        Good},
       {"cut \x02"
        "0A00",
        "frame " + Good},
       false},
      {{"\x02"
        "0A004D76033\x03"},
       {"malformed \x02"
        "0A004D76033\x03"},
       false},
      {{"\x02"
        "0A004D7603321\x03"},
       {"malformed \x02"
        "0A004D7603321"},
       true},  // the 0x03 after it is a stray byte, said when its time runs out
      {{"\x02"
        "0A0Z"},
       {"malformed \x02"
        "0A0Z"},
       false},
      // A text reader set as framed: each line said once, then a frame.
      {{"Em-Marine[5500] 126,58404\r\n", "noise" + Good},
       {"outside Em-Marine[5500] 126,58404\r\n", "outside noise", "frame " + Good},
       false},
      {{"\x02"
        "0A004D"},
       {},
       true},
  };
  for (const TCase& c : cases) {
    TCut cut;
    TTime now{};
    for (const std::string& piece : c.Pieces) cut.Cutter.Feed(piece, now += 1ms);
    EXPECT_EQ(cut.Said, c.Said) << c.Pieces[0];
    EXPECT_EQ(cut.Cutter.Deadline().has_value(), c.Open) << c.Pieces[0];
  }
}

TEST(FrameCutter, AFrameWhoseBytesStopIsDroppedAtTheDeadlineItsStartArmed) {
  TCut cut;
  TTime start{};
  EXPECT_EQ(cut.Cutter.Deadline(), std::nullopt);  // nothing open: the owner may sleep
  cut.Cutter.Feed(
      "\x02"
      "0A004D",
      start);
  ASSERT_EQ(cut.Cutter.Deadline(), start + TFrameCutter::FrameTimeout);
  // Later bytes do not move the deadline: it is the frame's start that counts.
  cut.Cutter.Feed("7603", start + 50ms);
  EXPECT_EQ(cut.Cutter.Deadline(), start + TFrameCutter::FrameTimeout);
  cut.Cutter.Expire(start + 99ms);
  EXPECT_TRUE(cut.Said.empty());
  cut.Cutter.Expire(start + 100ms);
  EXPECT_EQ(cut.Said, std::vector<std::string>{"cut \x02"
                                               "0A004D7603"});
  EXPECT_EQ(cut.Cutter.Deadline(), std::nullopt);

  // The rest of a frame that comes after its deadline is no frame either.
  cut.Said.clear();
  cut.Cutter.Feed(Good.substr(0, 7), start + 1s);
  cut.Cutter.Feed(Good.substr(7), start + 1s + 150ms);
  cut.Cutter.Expire(start + 1s + 250ms);
  EXPECT_EQ(cut.Said,
            (std::vector<std::string>{"cut " + Good.substr(0, 7), "outside " + Good.substr(7)}));
}

TEST(FrameCutter, StrayBytesWithoutEndAreHeldWithinTheirBound) {
  TCut cut;
  TTime now{};
  cut.Cutter.Feed(std::string(100000, 'x'), now);
  EXPECT_TRUE(cut.Said.empty());
  cut.Cutter.Expire(now + TFrameCutter::FrameTimeout);
  ASSERT_EQ(cut.Said.size(), 1u);
  EXPECT_EQ(cut.Said[0], "outside " + std::string(TFrameCutter::MaxDropBytes, 'x'));
}

TEST(FrameCutter, FrameIdTakesOnlyWholeFramesWithTheirChecksum) {
  EXPECT_EQ(FrameId(Good), (TFrameId{0x0A, 0x00, 0x4D, 0x76, 0x03}));
  EXPECT_EQ(FrameId("\x02"
                    "000000000000\x03"),
            (TFrameId{}));
  EXPECT_EQ(FrameId("\x02"
                    "FFFFFFFFFFFF\x03"),
            (TFrameId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(FrameId("\x02"
                    "FFFFFFFFFF00\x03"),
            std::nullopt);
  EXPECT_EQ(FrameId(Good.substr(1)), std::nullopt);
  EXPECT_EQ(FrameId(""), std::nullopt);
}

}  // namespace
}  // namespace mervane
