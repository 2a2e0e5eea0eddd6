/*
 * Builds setting names from reader numbers, turns stored kind texts into TReaderKind and back, and
 * from both decides whether a reader is set.
 */
#include "app/reader_setting.h"

namespace mervane {

std::string ReaderSettingName(int number, std::string_view key) {
  std::string prefix = number <= 1 ? "comport." : "reader" + std::to_string(number) + ".";
  return prefix + std::string(key);
}

TReaderKind ReaderKindOf(const std::string& text) {
  // The index found is cast to the enum, so both must keep one order; case counts, so "PCSC" gives
  // Text.
  for (std::size_t kind = 0; kind < ReaderKindTexts.size(); ++kind)
    if (text == ReaderKindTexts[kind]) return static_cast<TReaderKind>(kind);
  return TReaderKind::Text;
}

const char* ReaderKindName(TReaderKind kind) {
  return ReaderKindTexts[static_cast<std::size_t>(kind)];
}

bool ReaderIsSet(const std::string& device, const std::string& kind) {
  return !device.empty() || ReaderKindOf(kind) == TReaderKind::Pcsc;
}

bool ReaderIsSet(int number, const TSettingGetter& setting) {
  if (number <= 1) return true;
  // Refused before the getter is called, so reader9.* is not looked up.
  if (number > MaxReaders) return false;
  return ReaderIsSet(setting(ReaderSettingName(number, ReaderKey::Device).c_str()),
                     setting(ReaderSettingName(number, ReaderKey::Kind).c_str()));
}

}  // namespace mervane
