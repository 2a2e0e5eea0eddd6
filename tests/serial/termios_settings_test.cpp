/*
 * Checks the translation between the DCB-style line state and POSIX termios in both directions.
 * Each good state is written into a termios and read back, and the result may differ only where
 * termios has fewer ways to say it. States that termios cannot express must give EINVAL, and a
 * rate without a constant must raise customRate. The last test covers the comparison that tells
 * whether a driver took the settings asked for.
 */
#include "platform/posix/termios_settings.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mervane {
namespace {

// Builds the state that the cases vary. XonChar 17 and XoffChar 19 are the usual DC1 and DC3
// characters, and the first test looks for them in VSTART and VSTOP.
TLineState Line(std::uint32_t baud, std::uint8_t bits, std::uint8_t parity, std::uint8_t stop,
                std::uint32_t flags) {
  TLineState state;
  state.DCBlength = LineStateRecordSize;
  state.BaudRate = baud;
  state.ByteSize = bits;
  state.Parity = parity;
  state.StopBits = stop;
  state.Flags = flags;
  state.XonChar = 17;
  state.XoffChar = 19;
  return state;
}

constexpr std::uint32_t Plain = dcb::fBinary | dcb::DtrControlEnable | dcb::RtsControlEnable;
// Both halves of hardware flow control, CTS for output and RTS for input; termios has the single
// flag CRTSCTS for the pair.
constexpr std::uint32_t Hardware =
    dcb::fBinary | dcb::DtrControlEnable | dcb::fOutxCtsFlow | dcb::RtsControlHandshake;

struct TTermiosCase {
  const char* Name;
  TLineState State;
  tcflag_t CFlags;        // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS
  tcflag_t IFlags;        // of INPCK | IXON | IXOFF
  // CSTOPB is one bit for both 1.5 and 2 stop bits, so the byte size decides on reading back: with
  // 5 data bits it means 1.5, with 8 it means 2. A state of 8 bits and 1.5 therefore returns as
  // TwoStopBits.
  std::uint8_t StopBack;  // the stop-bit code read back
};

#ifdef CMSPAR
// With CMSPAR the parity bit is constant, and PARODD chooses which constant: set for mark, clear
// for space.
constexpr tcflag_t Mark = PARENB | PARODD | CMSPAR;
constexpr tcflag_t Space = PARENB | CMSPAR;
#endif

TEST(TermiosSettings, EachLineSettingBecomesItsFlagsAndReadsBack) {
  const TTermiosCase cases[] = {
      {"8N1", Line(9600, 8, NoParity, OneStopBit, Plain), CS8, 0, OneStopBit},
      {"7E1 checked", Line(115200, 7, EvenParity, OneStopBit, Plain | dcb::fParity), CS7 | PARENB,
       INPCK, OneStopBit},
      {"6O2", Line(1200, 6, OddParity, TwoStopBits, Plain), CS6 | PARENB | PARODD | CSTOPB, 0,
       TwoStopBits},
      {"5N1.5", Line(110, 5, NoParity, OneAndHalfStopBits, Plain), CS5 | CSTOPB, 0,
       OneAndHalfStopBits},
      {"8N1.5 is two", Line(300, 8, NoParity, OneAndHalfStopBits, Plain), CS8 | CSTOPB, 0,
       TwoStopBits},
#ifdef CMSPAR
      {"8M1", Line(19200, 8, MarkParity, OneStopBit, Plain), CS8 | Mark, 0, OneStopBit},
      {"8S1", Line(19200, 8, SpaceParity, OneStopBit, Plain), CS8 | Space, 0, OneStopBit},
#endif
      {"software flow", Line(9600, 8, NoParity, OneStopBit, Plain | dcb::fOutX | dcb::fInX), CS8,
       IXON | IXOFF, OneStopBit},
      {"hardware flow", Line(9600, 8, NoParity, OneStopBit, Hardware), CS8 | CRTSCTS, 0,
       OneStopBit},
      {"RTS handshake alone",
       Line(9600, 8, NoParity, OneStopBit,
            dcb::fBinary | dcb::DtrControlEnable | dcb::RtsControlHandshake),
       CS8 | CRTSCTS, 0, OneStopBit},
  };
  // Limits the comparison to the flags a case names; c_cflag holds others too, such as the speed
  // bits on Linux.
  tcflag_t cmask = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
#ifdef CMSPAR
  cmask |= CMSPAR;
#endif
  for (const TTermiosCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Whatever the device had before is replaced, not added to.
    termios tio{};
    tio.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS;
    tio.c_iflag = INPCK | IXON | IXOFF | IXANY;
    // Starts true so that the call has to clear it for a standard rate.
    bool customRate = true;
    ASSERT_EQ(LineStateToTermios(c.State, tio, customRate), 0);
    EXPECT_FALSE(customRate);
    EXPECT_EQ(tio.c_cflag & cmask, c.CFlags);
    EXPECT_EQ(tio.c_iflag & (INPCK | IXON | IXOFF | IXANY), c.IFlags);
    EXPECT_EQ(tio.c_cc[VSTART], 17);
    EXPECT_EQ(tio.c_cc[VSTOP], 19);

    TLineState back = TermiosToLineState(tio);
    EXPECT_EQ(back.BaudRate, c.State.BaudRate);
    EXPECT_EQ(back.ByteSize, c.State.ByteSize);
    EXPECT_EQ(back.Parity, c.State.Parity);
    EXPECT_EQ(back.StopBits, c.StopBack);
    // The case with RTS handshake alone gains fOutxCtsFlow on the way back, since CRTSCTS cannot
    // say which half was asked for. The other cases return their flags unchanged.
    EXPECT_EQ(back.Flags,
              c.State.Flags == (dcb::fBinary | dcb::DtrControlEnable | dcb::RtsControlHandshake)
                  ? Hardware
                  : c.State.Flags);
    EXPECT_TRUE(SameTermiosLine(tio, tio));
  }
}

TEST(TermiosSettings, RatesWithoutAConstantAndValuesTermiosCannotSay) {
  termios tio{};
  bool customRate = false;
  ASSERT_EQ(LineStateToTermios(Line(14400, 8, NoParity, OneStopBit, Plain), tio, customRate), 0);
  EXPECT_TRUE(customRate) << "14400 has no termios constant";
  EXPECT_EQ(TermiosToLineState(tio).BaudRate, 38400u) << "B38400 stands in until the exact rate";

  struct TBad {
    const char* Name;
    TLineState State;
  } bad[] = {
      {"rate 0", Line(0, 8, NoParity, OneStopBit, Plain)},
      {"4 data bits", Line(9600, 4, NoParity, OneStopBit, Plain)},
      {"9 data bits", Line(9600, 9, NoParity, OneStopBit, Plain)},
      {"parity code 5", Line(9600, 8, 5, OneStopBit, Plain)},
      {"stop-bit code 3", Line(9600, 8, NoParity, 3, Plain)},
  };
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.Name);
    termios any{};
    EXPECT_EQ(LineStateToTermios(b.State, any, customRate), EINVAL);
  }
}

TEST(TermiosSettings, ADriverThatKeptItsOwnSizeParityStopOrFlowIsNoSameLine) {
  // Uses 7 data bits, parity, two stop bits and hardware flow so that PARENB, CSTOPB and CRTSCTS
  // are all set, and flipping one of them below clears it.
  termios asked{};
  bool customRate = false;
  ASSERT_EQ(LineStateToTermios(Line(9600, 7, EvenParity, TwoStopBits, Hardware), asked, customRate),
            0);
  const tcflag_t lost[] = {CSIZE, PARENB, CSTOPB, CRTSCTS};
  for (tcflag_t bit : lost) {
    termios taken = asked;
    // CSIZE is a field of several bits, not a flag. XOR with CS7 ^ CS8 turns the CS7 asked for
    // into CS8, a valid but different size.
    taken.c_cflag ^= bit == CSIZE ? (CS7 ^ CS8) : bit;
    EXPECT_FALSE(SameTermiosLine(taken, asked)) << bit;
  }
  termios other = asked;
  other.c_iflag ^= IXON;  // the driver may keep its own input flags
  EXPECT_TRUE(SameTermiosLine(other, asked));
}

}  // namespace
}  // namespace mervane
