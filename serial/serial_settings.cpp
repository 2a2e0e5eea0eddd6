/*
 * Converts the line settings to and from their texts through the header's tables, where an
 * enumerator's ordinal is its index.
 */
#include "serial/serial_settings.h"

#include <cstddef>

#include "base/ascii_case.h"

namespace mervane {

namespace {

template <typename Enum, std::size_t N>
Enum FromText(const std::array<const char*, N>& texts, const std::string& text, Enum fallback) {
  // The index found becomes the enumerator, so table and enum must keep the same order: "19200" is
  // found at 8, which is br_19200.
  for (std::size_t i = 0; i < N; ++i) {
    if (SameIgnoringAsciiCase(text, texts[i])) return static_cast<Enum>(i);
  }
  return fallback;
}

}  // namespace

// The index is not checked, so value must be a listed enumerator.
std::string BaudRateToStr(TBaudRate value) {
  return BaudRateTexts[value];
}
std::string DataBitsToStr(TDataBits value) {
  return DataBitsTexts[value];
}
std::string StopBitsToStr(TStopBits value) {
  return StopBitsTexts[value];
}
std::string ParityToStr(TParity value) {
  return ParityTexts[value];
}
std::string FlowControlToStr(TFlowControl value) {
  return FlowControlTexts[value];
}

TBaudRate StrToBaudRate(const std::string& text) {
  return FromText(BaudRateTexts, text, br__9600);
}
TDataBits StrToDataBits(const std::string& text) {
  return FromText(DataBitsTexts, text, db8bits);
}
TStopBits StrToStopBits(const std::string& text) {
  return FromText(StopBitsTexts, text, sbOne);
}
TParity StrToParity(const std::string& text) {
  return FromText(ParityTexts, text, pNone);
}
// "hardware" matches "HardWare" and gives fcHardware; "XonXoff" is not in the table and gives
// fcNone.
TFlowControl StrToFlowControl(const std::string& text) {
  return FromText(FlowControlTexts, text, fcNone);
}

}  // namespace mervane
