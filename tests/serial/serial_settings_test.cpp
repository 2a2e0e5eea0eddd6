/*
 * Checks the text conversions and value tables of the serial line settings. Enumerators go to text
 * and back, table entries are read by enumerator, and texts that match nothing must give a fixed
 * default instead of an error. The tests share no state and open no port.
 */
#include "serial/serial_settings.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

TEST(SerialSettings, EveryTextConvertsBackToItsEnumerator) {
  // A text that its parser does not know would come back as the default br__9600, so a spelling
  // that differs between the two directions fails here for the other 17 rates.
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(StrToBaudRate(BaudRateToStr(TBaudRate(i))), TBaudRate(i));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(StrToDataBits(DataBitsToStr(TDataBits(i))), TDataBits(i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(StrToStopBits(StopBitsToStr(TStopBits(i))), TStopBits(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StrToParity(ParityToStr(TParity(i))), TParity(i));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(StrToFlowControl(FlowControlToStr(TFlowControl(i))), TFlowControl(i));
  }
}

TEST(SerialSettings, TablesHoldTheDriverValues) {
  EXPECT_EQ(BaudRateValues[br___110], 110u);
  EXPECT_EQ(BaudRateValues[br_56000], 56000u);
  EXPECT_EQ(BaudRateValues[br921600], 921600u);
  EXPECT_EQ(DataBitsValues[db5bits], 5);
  EXPECT_EQ(StopBitsCodes[sbOneAndHalf], 1);
  EXPECT_EQ(ParityChars[pSpace], 'S');
  EXPECT_EQ(FlowControlToStr(fcHardware), "HardWare");
  EXPECT_EQ(BaudRateToStr(br115200), "115200");
}

// Unknown rates become br__9600, not the nearest rate: "4801" does not give 4800.
TEST(SerialSettings, BaudRateMatchesOnlyExactTexts) {
  struct Case {
    const char* text;
    TBaudRate want;
  } cases[] = {{"9600", br__9600}, {"115200", br115200}, {"921600", br921600}, {"110", br___110},
               {"", br__9600},     {" 9600", br__9600},  {"9600 ", br__9600},  {"09600", br__9600},
               {"4801", br__9600}, {"300", br___300}};
  for (const Case& c : cases) EXPECT_EQ(StrToBaudRate(c.text), c.want) << '"' << c.text << '"';
}

// The defaults are one stop bit, no parity, no flow control and 8 data bits. "XonXoff" gives
// fcNone because the text for fcXonXoff is "software", whatever its case.
TEST(SerialSettings, OtherConversionsIgnoreAsciiCaseAndFallBack) {
  EXPECT_EQ(StrToStopBits("1.5"), sbOneAndHalf);
  EXPECT_EQ(StrToStopBits("1,5"), sbOne);
  EXPECT_EQ(StrToStopBits("1.50"), sbOne);
  EXPECT_EQ(StrToStopBits("2"), sbTwo);
  EXPECT_EQ(StrToParity("space"), pSpace);
  EXPECT_EQ(StrToParity("SPACE"), pSpace);
  EXPECT_EQ(StrToParity("Space"), pSpace);
  EXPECT_EQ(StrToParity("n"), pNone);
  EXPECT_EQ(StrToParity("eVeN"), pEven);
  EXPECT_EQ(StrToFlowControl("hardware"), fcHardware);
  EXPECT_EQ(StrToFlowControl("Hardware"), fcHardware);
  EXPECT_EQ(StrToFlowControl("HARDWARE"), fcHardware);
  EXPECT_EQ(StrToFlowControl("software"), fcXonXoff);
  EXPECT_EQ(StrToFlowControl("XonXoff"), fcNone);
  EXPECT_EQ(StrToDataBits("10"), db8bits);
  EXPECT_EQ(StrToDataBits("5"), db5bits);
  // Only ASCII letters fold: a non-ASCII byte must match exactly.
  EXPECT_EQ(StrToParity("Nonе"), pNone);  // Cyrillic 'е'
  EXPECT_EQ(StrToParity("Mark\xC3\xA9"), pNone);
}

}  // namespace
}  // namespace mervane
