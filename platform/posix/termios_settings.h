#pragma once

#include <termios.h>

#include <cstdint>

#include "serial/serial_line_state.h"

namespace mervane {

// The line settings of TLineState in termios terms and back: rate, data bits,
// parity, stop bits and flow control. Pure: no descriptor, no system call
// beyond the cfget/cfset helpers on the record itself.

// The termios constant of a rate; false for a rate termios has no constant
// for (the arbitrary-rate interface sets those).
bool TermiosBaudCode(std::uint32_t rate, speed_t& code);
// The rate of a termios constant; 0 when it is none of the table.
std::uint32_t TermiosBaudRate(speed_t code);

// Writes state's line into tio: the rate (B38400 standing in for a rate
// without a constant, customRate then true), data bits, parity, stop bits,
// flow control and the XON/XOFF characters. 0, or EINVAL for a value termios
// cannot say (a size, parity or stop-bit code out of range, a rate of 0);
// tio is then partly written and must not be applied.
int LineStateToTermios(const TLineState& state, termios& tio, bool& customRate);

// The line that tio says, in the shape the driver builds (fBinary and DTR on
// always). BaudRate is 0 when the rate has no termios constant.
TLineState TermiosToLineState(const termios& tio);

// Whether the line bits a driver may refuse (size, parity, stop bits,
// hardware flow) are in taken as they were asked in asked.
bool SameTermiosLine(const termios& taken, const termios& asked);

}  // namespace mervane
