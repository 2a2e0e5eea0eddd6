#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace mervane {

// Cuts the bytes a reader sends into lines. With CR LF lines on, a line is
// everything before a CR LF (CR alone or LF alone ends nothing); otherwise
// every piece that arrived is handed on as it is, line ends included.
//
// A reader that never ends its line (noise, a wrong line-end setting) must not
// grow the buffer without end: at most MaxLineBytes without a line end are
// kept. Past that the line is dropped whole: OnDropped is called once for it,
// its bytes are thrown away up to and including its CR LF (no tail of it is
// ever handed on as a line), and the line after it arrives as usual. The work
// per Feed is proportional to the bytes fed, never to the bytes already
// buffered.
//
// No I/O and no threads: the read thread owns one.
class TLineSplitter {
 public:
  // A card reader's line is a few dozen bytes; 64 KiB leaves room for any
  // honest line and bounds what noise can cost.
  static constexpr std::size_t MaxLineBytes = 64 * 1024;

  using TLineHandler = std::function<void(std::string line)>;
  using TDropHandler = std::function<void()>;

  TLineSplitter(bool crlfLines, TLineHandler onLine, TDropHandler onDropped);

  void Feed(std::string_view bytes);
  // Bytes of the line not yet ended.
  std::size_t Pending() const { return FPending.size(); }

 private:
  void Keep(std::string_view bytes);

  bool FCrlfLines;
  TLineHandler FOnLine;
  TDropHandler FOnDropped;
  std::string FPending;
  // The current line went past the bound: its bytes are thrown away up to
  // its line end; FPending keeps only its last byte, which may be the CR.
  bool FDropping = false;
};

}  // namespace mervane
