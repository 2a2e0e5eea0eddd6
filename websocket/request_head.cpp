#include "websocket/request_head.h"

namespace mervane {

TRequestHead::TRequestHead(std::size_t maxSize) : FMaxSize(maxSize) {}

TRequestHead::TStatus TRequestHead::Feed(std::string_view bytes) {
  if (FStatus == TStatus::TooLong) return FStatus;
  if (FStatus == TStatus::Complete) {
    FRest.append(bytes);
    return FStatus;
  }
  FPending.append(bytes);
  if (!TakeLines()) return FStatus;
  // No line end yet: the line may not outgrow what the head has left.
  if (FUsed + FPending.size() > FMaxSize) FStatus = TStatus::TooLong;
  return FStatus;
}

bool TRequestHead::TakeLines() {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = FPending.find("\r\n", FSearched > start ? FSearched : start);
    if (end == std::string::npos) break;
    const std::size_t lineSize = end - start;
    FUsed += lineSize + 2;
    if (FUsed > FMaxSize) {
      FStatus = TStatus::TooLong;
      return false;
    }
    const std::string_view line(FPending.data() + start, lineSize);
    start = end + 2;
    if (line.empty()) {
      FStatus = TStatus::Complete;
      FRest = FPending.substr(start);
      std::string().swap(FPending);
      return false;
    }
    if (!FHaveRequestLine) {
      FRequestLine = std::string(line);
      FHaveRequestLine = true;
    } else {
      FHeaders.AddLine(line);
    }
  }
  FPending.erase(0, start);
  // A CR at the end may be the first half of the next line end.
  FSearched = FPending.empty() ? 0 : FPending.size() - 1;
  return true;
}

}  // namespace mervane
