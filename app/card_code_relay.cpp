#include "app/card_code_relay.h"

#include "app/ansi_text.h"
#include "app/card_code.h"

namespace mervane {

std::string ReaderLineText(const std::string& line) {
  std::string text = AnsiToUtf8(line);
  if (text.empty()) return text;  // the pattern never sees an empty text
  if (std::optional<std::string> code = FindCardCode(text)) return *code;
  return text;
}

}  // namespace mervane
