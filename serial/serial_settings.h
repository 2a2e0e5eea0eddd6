#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "serial/serial_line_state.h"

namespace mervane {

// The five serial line settings as the component holds them; ordinals count
// from 0 in the order listed and index the tables below.
enum TBaudRate {
  br___110,
  br___300,
  br___600,
  br__1200,
  br__2400,
  br__4800,
  br__9600,
  br_14400,
  br_19200,
  br_38400,
  br_56000,
  br_57600,
  br115200,
  br128000,
  br230400,
  br256000,
  br460800,
  br921600
};
enum TDataBits { db8bits, db7bits, db6bits, db5bits };
enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum TFlowControl { fcNone, fcXonXoff, fcHardware };
enum TStopBits { sbOne, sbOneAndHalf, sbTwo };

inline constexpr std::array<std::uint32_t, 18> BaudRateValues = {
    110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
    38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};
inline constexpr std::array<const char*, 18> BaudRateTexts = {
    "110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",   "14400",  "19200",
    "38400", "56000", "57600", "115200", "128000", "230400", "256000", "460800", "921600"};

inline constexpr std::array<std::int32_t, 4> DataBitsValues = {8, 7, 6, 5};
inline constexpr std::array<const char*, 4> DataBitsTexts = {"8", "7", "6", "5"};

// The device's own stop-bit codes, not bit counts.
inline constexpr std::array<std::int32_t, 3> StopBitsCodes = {OneStopBit, OneAndHalfStopBits,
                                                              TwoStopBits};
inline constexpr std::array<const char*, 3> StopBitsTexts = {"1", "1.5", "2"};

inline constexpr std::array<char, 5> ParityChars = {'N', 'O', 'E', 'M', 'S'};
inline constexpr std::array<const char*, 5> ParityTexts = {"None", "Odd", "Even", "Mark", "Space"};

inline constexpr std::array<const char*, 3> FlowControlTexts = {"None", "Software", "HardWare"};

std::string BaudRateToStr(TBaudRate value);
std::string DataBitsToStr(TDataBits value);
std::string StopBitsToStr(TStopBits value);
std::string ParityToStr(TParity value);
std::string FlowControlToStr(TFlowControl value);

// Exact match apart from the case of ASCII letters; no trimming, no numbers.
// An unknown text gives 9600 for the baud rate and ordinal 0 for the others.
TBaudRate StrToBaudRate(const std::string& text);
TDataBits StrToDataBits(const std::string& text);
TStopBits StrToStopBits(const std::string& text);
TParity StrToParity(const std::string& text);
TFlowControl StrToFlowControl(const std::string& text);

}  // namespace mervane
