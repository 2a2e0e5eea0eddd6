#include "app/card_code_relay.h"

#include "app/ansi_text.h"
#include "app/card_code.h"

namespace mervane {

void RelayReaderLine(ILineSource& source, ITextSink* sink) {
  std::string text = AnsiToUtf8(source.ReadData());
  if (text.empty()) return;
  if (std::optional<std::string> code = FindCardCode(text)) text = *code;
  if (sink) sink->BroadcastText(text, true, false, false, false);
}

void RelayAnsiText(const std::string& text, ITextSink* sink) {
  if (text.empty()) return;
  if (sink) sink->BroadcastText(AnsiToUtf8(text), true, false, false, false);
}

}  // namespace mervane
