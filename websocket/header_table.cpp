/*
 * Stores request headers in arrival order and finds them by a linear search over lower-cased
 * names. AddLine merges repeats, so each name has one entry, and the lookups can stop at the first
 * match.
 */
#include "websocket/header_table.h"

#include "base/ascii_case.h"

namespace mervane {

// Comparing as unsigned char keeps bytes from 128 up, which a signed char would make negative and
// so trim away. Text made only of such low characters gives an empty string.
std::string TrimControl(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33) --e;
  return std::string(text.substr(b, e - b));
}

void THeaderTable::AddLine(std::string_view line) {
  std::string name, value;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    value = TrimControl(line);
    name = AsciiLower(value);
  } else {
    name = AsciiLower(TrimControl(line.substr(0, colon)));
    value = TrimControl(line.substr(colon + 1));
  }
  for (auto& entry : FEntries) {
    if (entry.first != name) continue;
    // Lines "A: 1" and "a: 2" end up as "1,2"; an empty stored value is replaced so that no
    // leading comma appears.
    if (entry.second.empty())
      entry.second = value;
    else
      entry.second += "," + value;
    return;
  }
  FEntries.emplace_back(std::move(name), std::move(value));
}

bool THeaderTable::Has(std::string_view name) const {
  std::string key = AsciiLower(name);
  for (const auto& entry : FEntries)
    if (entry.first == key) return true;
  return false;
}

// An empty result can also mean a header sent without a value; Has tells the two apart.
std::string THeaderTable::Value(std::string_view name) const {
  std::string key = AsciiLower(name);
  for (const auto& entry : FEntries)
    if (entry.first == key) return entry.second;
  return {};
}

std::string THeaderTable::Text() const {
  std::string text;
  for (const auto& entry : FEntries) {
    if (!text.empty()) text += "\r\n";
    text += entry.first + "=" + entry.second;
  }
  return TrimControl(text);
}

}  // namespace mervane
