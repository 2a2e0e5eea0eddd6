#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace mervane {

// What a reader sent, as the settings window shows it to whoever chooses the
// reader's kind: printable ASCII as it is, a backslash as "\\", CR, LF and
// tab as "\r", "\n", "\t", every other byte as "\xNN" (frames' 0x02 and 0x03,
// bytes of another code page), so nothing sent can draw on the screen.
// Longer than MaxShownLine characters: cut there and ended with "…".
std::string EscapeReaderLine(const std::string& raw);
inline constexpr std::size_t MaxShownLine = 200;

// The last few lines of one reader, newest last. Kept only while the
// settings window is open; never written anywhere.
class TReaderLines {
 public:
  // Enough to compare a few cards; a reader that floods the window scrolls.
  static constexpr std::size_t Kept = 8;

  void Add(const std::string& raw);
  void Clear() { FLines.clear(); }
  const std::deque<std::string>& Lines() const { return FLines; }
  // The lines, one per line of text.
  std::string Text() const;

 private:
  std::deque<std::string> FLines;
};

}  // namespace mervane
