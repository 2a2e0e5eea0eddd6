#pragma once

#include <string>

#include "app/reader_event.h"

namespace mervane {

// The reader an event came from, as a structured client is told.
struct TReaderLabel {
  int Number = 1;
  std::string Name;  // the name given, else the device
  std::string Device;
};

// The JSON text messages of the structured subprotocol (StructuredProtocol),
// one per event; docs/integration.md describes their fields.

// A reader's line or frame: {"type":"card"} when it names a card,
// {"type":"line"} otherwise; with the reader, the raw piece, what a plain
// client gets ("text"), the code and every form the card's bits allow.
std::string ReaderEventMessage(const TReaderLabel& reader, const TReaderEvent& event);

// A text handed over by a later start (or this copy's own argument), UTF-8:
// {"type":"text","text":...}.
std::string HandedTextMessage(const std::string& text);

}  // namespace mervane
