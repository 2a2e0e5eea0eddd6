#include "app/reader_event.h"

#include <gtest/gtest.h>

#include "app/ansi_text.h"

namespace mervane {
namespace {

// A text reader's line: what a client that asks nothing gets, and what a
// structured one is told the card is. Bytes of the code page (the system's
// own, so the expected text is its conversion) must not hide a code.
TEST(ReaderEvent, ATextLineGivesItsCodeOrItselfInUtf8) {
  const std::string mifareLine = "Mifare[BCD14264] 1K (0004,08) 066,53692";
  const std::string ansiLine = "\xCA\xE0\xF0\xF2\xE0 \xED\xE5 \xF7\xE8\xF2\xE0\xE5\xF2\xF1\xFF";
  struct Case {
    std::string line;
    bool mifare;
    std::string text;
    std::optional<std::string> code;
    std::string kind;
  } cases[] = {
      {"Em-Marine[5500] 126,58404", false, "126,58404", "126,58404", "em-marine"},
      {"\xCA\xE0\xF0\xF2\xE0 Em-Marine 123,45678", false, "123,45678", "123,45678", "em-marine"},
      {"Em-Marine\xA0\xFF"
       "123,45678",
       false, "123,45678", "123,45678", "em-marine"},
      {mifareLine, false, mifareLine, std::nullopt, "mifare"},
      {mifareLine, true, "066,53692", "066,53692", "mifare"},
      {"123,45678", false, "123,45678", std::nullopt, ""},
      {ansiLine, false, AnsiToUtf8(ansiLine), std::nullopt, ""},
      {"", false, "", std::nullopt, ""},  // nothing is sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PrintableBytes(c.line));
    const TReaderEvent event = ReadEvent(TReaderKind::Text, c.mifare, c.line);
    EXPECT_EQ(event.Text, c.text);
    EXPECT_EQ(event.Code, c.code);
    EXPECT_EQ(event.CardKind, c.kind);
  }
}

}  // namespace
}  // namespace mervane
