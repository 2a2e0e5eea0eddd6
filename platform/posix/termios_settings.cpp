/*
 * Translates a serial line between TLineState and termios, in both directions, without touching a
 * device. Rates go through one table searched either way, and the remaining settings are bit
 * fields that are cleared before they are set, so a termios already in use can be passed in and
 * its unrelated bits survive. The two forms do not match one to one, so a line converted there and
 * back may come out with different flags.
 */
#include "platform/posix/termios_settings.h"

#include <cerrno>

namespace mervane {

namespace {

struct TBaudEntry {
  std::uint32_t Rate;
  speed_t Code;
};

// Rates termios names; others go through the arbitrary-rate interface.
constexpr TBaudEntry BaudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

// Parity bits of c_cflag; mark and space need CMSPAR, which not every system has.
tcflag_t ParityBits() {
  tcflag_t bits = PARENB | PARODD;
#ifdef CMSPAR
  bits |= CMSPAR;
#endif
  return bits;
}

}  // namespace

bool TermiosBaudCode(std::uint32_t rate, speed_t& code) {
  for (const auto& entry : BaudTable)
    if (entry.Rate == rate) {
      code = entry.Code;
      return true;
    }
  return false;
}

std::uint32_t TermiosBaudRate(speed_t code) {
  for (const auto& entry : BaudTable)
    if (entry.Code == code) return entry.Rate;
  return 0;
}

int LineStateToTermios(const TLineState& state, termios& tio, bool& customRate) {
  // TermiosBaudCode leaves its output alone when it finds no entry, so B38400 survives for a rate
  // such as 14400.
  speed_t speed = B38400;  // replaced by the exact rate when it has no constant
  customRate = !TermiosBaudCode(state.BaudRate, speed);
  // The table has no B0, which in termios means hang up, so a rate of 0 arrives here as a custom
  // one and is refused.
  if (customRate && state.BaudRate == 0) return EINVAL;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);

  tio.c_cflag &= ~CSIZE;
  switch (state.ByteSize) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    case 8:
      tio.c_cflag |= CS8;
      break;
    default:
      return EINVAL;
  }

  // Clears CMSPAR as well where it exists; otherwise a change from mark to odd parity would leave
  // mark in force.
  tio.c_cflag &= ~ParityBits();
  switch (state.Parity) {
    case NoParity:
      break;
    case OddParity:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case EvenParity:
      tio.c_cflag |= PARENB;
      break;
#ifdef CMSPAR
    case MarkParity:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case SpaceParity:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
#endif
    // Where CMSPAR is missing, mark and space parity also end here.
    default:
      return EINVAL;
  }

  // One and a half stop bits exist only beside five data bits, where the
  // UART gives them for its two-stop-bit setting.
  switch (state.StopBits) {
    case OneStopBit:
      tio.c_cflag &= ~CSTOPB;
      break;
    case OneAndHalfStopBits:
    case TwoStopBits:
      tio.c_cflag |= CSTOPB;
      break;
    default:
      return EINVAL;
  }

  // IXANY is cleared and not set again, so output stopped by XOFF resumes on the XON character,
  // not on just any byte.
  tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  if (state.Flags & dcb::fParity) tio.c_iflag |= INPCK;
  if (state.Flags & dcb::fOutX) tio.c_iflag |= IXON;
  if (state.Flags & dcb::fInX) tio.c_iflag |= IXOFF;
  // CRTSCTS switches both directions together, so either flag turns it on. A state with only
  // fOutxCtsFlow therefore reads back with RtsControlHandshake too.
  if ((state.Flags & dcb::fOutxCtsFlow) ||
      (state.Flags & dcb::RtsControlMask) == dcb::RtsControlHandshake)
    tio.c_cflag |= CRTSCTS;
  else
    tio.c_cflag &= ~CRTSCTS;
  tio.c_cc[VSTART] = static_cast<cc_t>(state.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(state.XoffChar);
  return 0;
}

TLineState TermiosToLineState(const termios& tio) {
  TLineState state;
  state.DCBlength = LineStateRecordSize;
  state.BaudRate = TermiosBaudRate(cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      state.ByteSize = 5;
      break;
    case CS6:
      state.ByteSize = 6;
      break;
    case CS7:
      state.ByteSize = 7;
      break;
    default:
      state.ByteSize = 8;
      break;
  }
  state.Parity = NoParity;
  if (tio.c_cflag & PARENB) {
    const bool odd = (tio.c_cflag & PARODD) != 0;
#ifdef CMSPAR
    if (tio.c_cflag & CMSPAR)
      state.Parity = odd ? MarkParity : SpaceParity;
    else
#endif
      state.Parity = odd ? OddParity : EvenParity;
  }
  // CSTOPB alone cannot tell one and a half stop bits from two, so the data size decided above
  // does: 5 bits give one and a half, 8 bits give two.
  if (tio.c_cflag & CSTOPB)
    state.StopBits = state.ByteSize == 5 ? OneAndHalfStopBits : TwoStopBits;
  else
    state.StopBits = OneStopBit;
  std::uint32_t flags = dcb::fBinary | dcb::DtrControlEnable;
  if (tio.c_iflag & INPCK) flags |= dcb::fParity;
  if (tio.c_iflag & IXON) flags |= dcb::fOutX;
  if (tio.c_iflag & IXOFF) flags |= dcb::fInX;
  if (tio.c_cflag & CRTSCTS)
    flags |= dcb::fOutxCtsFlow | dcb::RtsControlHandshake;
  else
    flags |= dcb::RtsControlEnable;
  state.Flags = flags;
  state.XonChar = static_cast<char>(tio.c_cc[VSTART]);
  state.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
  return state;
}

// Useful because tcsetattr reports success when it could apply any of the requested changes, so
// the settings have to be read back and compared. Rate and XON/XOFF flow control are not part of
// this comparison.
bool SameTermiosLine(const termios& taken, const termios& asked) {
  const tcflag_t bits = CSIZE | ParityBits() | CSTOPB | CRTSCTS;
  return (taken.c_cflag & bits) == (asked.c_cflag & bits);
}

}  // namespace mervane
