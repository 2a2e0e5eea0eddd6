#include "app/port_range.h"
#include "app/app_texts.h"

namespace mervane {

namespace {

constexpr int LowestPort = 1;
constexpr int HighestPort = 65535;

// Decimal digits only (no sign, no blank, no "0x"); -1 for anything else,
// and for a number too long to be a port.
int PortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Either a fault or the range.
struct TParsed {
  std::string Error;
  TPortRange Range;
};

TParsed Parse(std::string_view text) {
  const std::size_t dash = text.find('-');
  const int first = PortNumber(text.substr(0, dash));
  const int last = dash == std::string_view::npos ? first : PortNumber(text.substr(dash + 1));
  if (first < 0 || last < 0) return {NotAPortProblem, {}};
  if (first < LowestPort || first > HighestPort || last < LowestPort || last > HighestPort)
    return {PortOutOfRangeProblem, {}};
  if (first > last) return {RangeBackwardsProblem, {}};
  if (last - first + 1 > TPortRange::MaxCount)
    return {TooManyPortsProblem(TPortRange::MaxCount), {}};
  return {{}, {first, last}};
}

}  // namespace

std::string TPortRange::Text() const {
  return Single() ? std::to_string(First) : std::to_string(First) + "-" + std::to_string(Last);
}

std::string PortRangeError(std::string_view text) {
  return Parse(text).Error;
}

std::optional<TPortRange> ParsePortRange(std::string_view text) {
  TParsed parsed = Parse(text);
  if (!parsed.Error.empty()) return std::nullopt;
  return parsed.Range;
}

}  // namespace mervane
