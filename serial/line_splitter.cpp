#include "serial/line_splitter.h"

namespace mervane {

TLineSplitter::TLineSplitter(bool crlfLines, TLineHandler onLine, TDropHandler onDropped)
    : FCrlfLines(crlfLines), FOnLine(std::move(onLine)), FOnDropped(std::move(onDropped)) {}

void TLineSplitter::Keep(std::string_view bytes) {
  if (bytes.empty()) return;
  std::size_t size = FPending.size() + bytes.size();
  // The CR of a line end may arrive before its LF: it does not count.
  if (!FDropping && size > MaxLineBytes && !(size == MaxLineBytes + 1 && bytes.back() == '\r')) {
    FDropping = true;
    if (FOnDropped) FOnDropped();
  }
  if (FDropping) {
    FPending.assign(1, bytes.back());
    return;
  }
  FPending.append(bytes);
}

void TLineSplitter::Feed(std::string_view bytes) {
  if (!FCrlfLines) {
    if (!bytes.empty()) FOnLine(std::string(bytes));
    return;
  }
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      Keep(bytes);
      return;
    }
    std::string_view head = bytes.substr(0, lf);
    bytes.remove_prefix(lf + 1);
    // The CR may have come with the bytes of an earlier Feed.
    bool crlf = head.empty() ? !FPending.empty() && FPending.back() == '\r' : head.back() == '\r';
    if (!crlf) {
      Keep(std::string_view(head.data(), head.size() + 1));  // LF alone is part of the line
      continue;
    }
    if (head.empty()) {
      FPending.pop_back();
    } else {
      head.remove_suffix(1);
      Keep(head);
    }
    std::string line;
    line.swap(FPending);
    if (FDropping) {
      FDropping = false;  // the over-long line ends here, unsent
      continue;
    }
    FOnLine(std::move(line));
  }
}

}  // namespace mervane
