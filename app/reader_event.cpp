/*
 * Translates one piece of reader input into a TReaderEvent, with no state kept between calls.
 * ReadEvent sends a frame through its ID and any other piece through LineEvent, which looks for an
 * Em-Marine code before a Mifare one; UidEvent starts from raw UID bytes instead. A field that
 * finds no source stays empty, and an empty Text means nothing is sent.
 */
#include "app/reader_event.h"

#include "app/ansi_text.h"
#include "app/card_code_relay.h"
#include "serial/frame_cutter.h"

namespace mervane {

namespace {

// The UID of "Mifare[BCD14264] ...": the hex digits in the brackets that
// follow the word.
std::optional<std::vector<std::uint8_t>> MifareUid(const std::string& text) {
  static const std::string Opening = "Mifare[";
  std::size_t at = text.find(Opening);
  if (at == std::string::npos) return std::nullopt;
  // Moves past the opening bracket: "Mifare[BCD14264]" yields the eight digits, while "Mifare[]"
  // or a missing "]" yields none.
  at += Opening.size();
  std::size_t end = text.find(']', at);
  if (end == std::string::npos || end == at) return std::nullopt;
  return HexBytes(std::string_view(text).substr(at, end - at));
}

TReaderEvent LineEvent(bool mifare, const std::string& line) {
  TReaderEvent event;
  event.Raw = PrintableBytes(line);
  // Converted once: the codes are cut from the same UTF-8 text a client gets.
  const std::string text = AnsiToUtf8(line);
  event.Text = text;
  if (std::optional<std::string> code = FindCardCode(text)) {
    event.CardKind = "em-marine";
    event.Text = *code;
    event.Code = code;
    event.Forms = CodeForms(*code);
    return event;
  }
  if (std::optional<std::string> code = FindMifareCode(text)) {
    event.CardKind = "mifare";
    if (std::optional<std::vector<std::uint8_t>> uid = MifareUid(text))
      event.Forms = UidForms(*uid);
    else
      event.Forms = CodeForms(*code);
    // With mifare off, Text stays the whole line and Code stays empty, yet CardKind and Forms
    // still describe the card.
    if (mifare) {
      event.Text = *code;
      event.Code = code;
    }
  }
  return event;
}

}  // namespace

std::optional<std::string> FindMifareCode(const std::string& text) {
  return FindMarkedCode(text, "Mifare");
}

TReaderEvent UidEvent(std::span<const std::uint8_t> uid, std::span<const std::uint8_t> atr) {
  TReaderEvent event;
  event.Raw = HexText(uid);
  event.CardKind = "mifare";
  event.Code = UidCode(uid);
  if (event.Code) event.Text = *event.Code;
  event.Forms = UidForms(uid);
  event.Atr = HexText(atr);
  return event;
}

TReaderEvent ReadEvent(TReaderKind kind, bool mifare, const std::string& piece) {
  if (kind != TReaderKind::Framed) return LineEvent(mifare, piece);
  TReaderEvent event;
  event.Raw = PrintableBytes(piece);
  if (std::optional<TFrameId> id = FrameId(piece)) {
    event.CardKind = "em-marine";
    event.Forms = IdForms(*id);
    event.Code = event.Forms.W26;
    event.Text = *event.Code;
  }
  return event;
}

std::string PrintableBytes(const std::string& bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE0 would be negative and pass for a control byte.
    // Byte 0x1B is split into 1 and B and becomes \x1B; those four characters in the input come
    // out as \\x1B, so the two can be told apart.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += Digits[byte >> 4];
      text += Digits[byte & 0xf];
    } else {
      text += c;
    }
  }
  return AnsiToUtf8(text);
}

}  // namespace mervane
