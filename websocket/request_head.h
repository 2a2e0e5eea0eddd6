#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "websocket/header_table.h"

namespace mervane {

// Reads an HTTP request head (request line, header lines, the empty line)
// from bytes as they arrive, with no socket of its own: the server's loop
// feeds it whatever each receive gave. Lines end in CR LF; the whole head,
// line ends included, may be at most MaxSize bytes.
class TRequestHead {
 public:
  enum class TStatus { NeedMore, Complete, TooLong };

  explicit TRequestHead(std::size_t maxSize);

  // Takes the next bytes. Once Complete, the bytes that came after the head
  // are kept in Rest; once TooLong, nothing more is taken.
  TStatus Feed(std::string_view bytes);
  TStatus Status() const { return FStatus; }

  const std::string& RequestLine() const { return FRequestLine; }
  const THeaderTable& Headers() const { return FHeaders; }
  // What followed the head (a client that did not wait for the answer).
  const std::string& Rest() const { return FRest; }

 private:
  // Takes the whole lines of FPending; false once the head is over.
  bool TakeLines();

  const std::size_t FMaxSize;
  TStatus FStatus = TStatus::NeedMore;
  std::string FPending;   // bytes of the line being read
  std::size_t FUsed = 0;  // bytes of the head taken as whole lines
  std::size_t FSearched = 0;
  std::string FRequestLine;
  bool FHaveRequestLine = false;
  THeaderTable FHeaders;
  std::string FRest;
};

}  // namespace mervane
