#include "app/card_code_relay.h"

#include "app/ansi_text.h"

namespace mervane {

namespace {
constexpr std::size_t CodeLength = 9;  // ddd,ddddd

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool EndsWithCode(const std::string& text) {
  if (text.size() < CodeLength) return false;
  const char* code = text.data() + text.size() - CodeLength;
  for (std::size_t i = 0; i < CodeLength; ++i) {
    if (i == 3 ? code[i] != ',' : !IsDigit(code[i])) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> FindMarkedCode(const std::string& text, std::string_view marker) {
  // Because '.*' is greedy and '$' anchors at the end, the pattern matches
  // exactly when the text ends in a code and the marker ends at or before the
  // code's first character; the leftmost occurrence is the one to test.
  if (!EndsWithCode(text)) return std::nullopt;
  std::size_t at = text.find(marker);
  if (at == std::string::npos || at + marker.size() > text.size() - CodeLength) {
    return std::nullopt;
  }
  return text.substr(text.size() - CodeLength);
}

std::optional<std::string> FindCardCode(const std::string& text) {
  return FindMarkedCode(text, "Em-Marine");
}

std::string CardCodeOrLine(const std::string& line) {
  std::string text = AnsiToUtf8(line);
  if (text.empty()) return text;  // the pattern never sees an empty text
  if (std::optional<std::string> code = FindCardCode(text)) return std::move(*code);
  return text;
}

}  // namespace mervane
