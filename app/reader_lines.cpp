/*
 * Turns raw reader bytes into printable text and keeps the newest lines of it; bytes are escaped
 * before they are stored, so a line break in the joined text can only separate two lines.
 */
#include "app/reader_lines.h"

namespace mervane {

std::string EscapeReaderLine(const std::string& raw) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string shown;
  std::size_t characters = 0;
  for (unsigned char c : raw) {
    // The limit counts bytes taken in, not characters put out: 200 bytes of 0x02 show as 800
    // characters, and the mark appears only when there is a 201st byte.
    if (characters == MaxShownLine) return shown + "…";
    ++characters;
    switch (c) {
      case '\\':
        shown += "\\\\";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          shown += static_cast<char>(c);
        } else {
          shown += "\\x";
          shown += Hex[c >> 4];
          shown += Hex[c & 0xF];
        }
    }
  }
  return shown;
}

void TReaderLines::Add(const std::string& raw) {
  FLines.push_back(EscapeReaderLine(raw));
  if (FLines.size() > Kept) FLines.pop_front();
}

std::string TReaderLines::Text() const {
  std::string text;
  for (const std::string& line : FLines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace mervane
