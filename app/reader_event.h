#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/card_forms.h"
#include "app/reader_setting.h"

namespace mervane {

// What one line or frame a reader sent means: what the clients that ask
// nothing get, and what a structured client is told. Pure.
struct TReaderEvent {
  // The line or frame as sent, printable (PrintableBytes).
  std::string Raw;
  // "em-marine" (a 125 kHz card, from a line or a frame), "mifare", or empty
  // when the line names no card.
  std::string CardKind;
  // What a client that asks nothing gets, UTF-8: the code, else the whole
  // line; empty: nothing is sent.
  std::string Text;
  // The code in NNN,NNNNN form when Text is one.
  std::optional<std::string> Code;
  // Every form the bits the reader sent allow.
  TCardForms Forms;
  // A PC/SC card's answer to reset, upper-case hex.
  std::optional<std::string> Atr;
};

// A line of a text reader (in the system ANSI code page) or a whole frame of
// a framed one. A text reader's Em-Marine line gives its code, as it always
// has; a Mifare line gives its code only with mifare on, the whole line
// otherwise; any other line is sent as it is. A frame gives the W26 code of
// its ID's last three bytes, as an Em-Marine line of that card would.
TReaderEvent ReadEvent(TReaderKind kind, bool mifare, const std::string& piece);

// A card a PC/SC reader read: its code from the UID (UidCode), the UID forms
// and the ATR; Raw is the UID in hex. Text is empty (nothing is sent) for a
// UID shorter than 3 bytes.
TReaderEvent UidEvent(std::span<const std::uint8_t> uid, std::span<const std::uint8_t> atr);

// The card code of a Mifare line: the text matches Mifare.*(\d{3},\d{5})$
// (the same rule as an Em-Marine line's), so always its last nine characters.
std::optional<std::string> FindMifareCode(const std::string& text);

// The bytes as text a person can read: control bytes and DEL as \xNN, a
// backslash doubled, the rest from the system ANSI code page to UTF-8.
std::string PrintableBytes(const std::string& bytes);

}  // namespace mervane
