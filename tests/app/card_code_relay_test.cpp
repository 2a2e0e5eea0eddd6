#include "app/card_code_relay.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/card_code.h"

namespace mervane {
namespace {

struct TFakeLines : ILineSource {
  std::deque<std::string> Lines;
  std::string ReadData() override {
    if (Lines.empty()) return std::string();
    std::string line = Lines.front();
    Lines.pop_front();
    return line;
  }
};

struct TSentText {
  std::string Text;
  bool Final, Rsv1, Rsv2, Rsv3;
};

struct TRecordingSink : ITextSink {
  std::vector<TSentText> Sent;
  void BroadcastText(const std::string& text, bool final, bool rsv1, bool rsv2,
                     bool rsv3) override {
    Sent.push_back({text, final, rsv1, rsv2, rsv3});
  }
};

TEST(CardCodeRelay, ReaderLinesBecomeCardCodesOrPassUnchanged) {
  struct Case {
    const char* line;
    const char* sent;  // nullptr: nothing is sent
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
      {"", nullptr},
  };
  for (const Case& c : cases) {
    TFakeLines lines;
    lines.Lines.push_back(c.line);
    TRecordingSink sink;
    RelayReaderLine(lines, &sink);
    if (!c.sent) {
      EXPECT_TRUE(sink.Sent.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(sink.Sent.size(), 1u) << c.line;
    EXPECT_EQ(sink.Sent[0].Text, c.sent) << c.line;
    EXPECT_TRUE(sink.Sent[0].Final);
    EXPECT_FALSE(sink.Sent[0].Rsv1 || sink.Sent[0].Rsv2 || sink.Sent[0].Rsv3);
  }
}

TEST(CardCodeRelay, TheSameCardTwiceIsSentTwice) {
  TFakeLines lines;
  lines.Lines = {"Em-Marine 123,45678", "Em-Marine 123,45678"};
  TRecordingSink sink;
  RelayReaderLine(lines, &sink);
  RelayReaderLine(lines, &sink);
  EXPECT_EQ(sink.Sent.size(), 2u);
}

TEST(CardCodeRelay, AHandedOverTextIsSentUnchangedAndAnEmptyOneIsNot) {
  TRecordingSink sink;
  RelayAnsiText("Em-Marine 123,45678", &sink);
  RelayAnsiText("", &sink);
  ASSERT_EQ(sink.Sent.size(), 1u);
  EXPECT_EQ(sink.Sent[0].Text, "Em-Marine 123,45678");
}

TEST(CardCodeRelay, WithoutAServerNothingIsTouched) {
  TFakeLines lines;
  lines.Lines = {"Em-Marine 123,45678"};
  RelayReaderLine(lines, nullptr);
  RelayAnsiText("text", nullptr);
  EXPECT_TRUE(lines.Lines.empty()) << "the line is still consumed";
}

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
