#pragma once

#include <string>

namespace mervane {

// Where reader lines come from: the serial component's ReadData.
class ILineSource {
 public:
  virtual ~ILineSource() = default;
  // One complete line without CR LF, or the empty text while none is complete.
  virtual std::string ReadData() = 0;
};

// Where texts go: the WebSocket server's broadcast.
class ITextSink {
 public:
  virtual ~ITextSink() = default;
  virtual void BroadcastText(const std::string& text, bool final, bool rsv1, bool rsv2,
                             bool rsv3) = 0;
};

// A reader line becomes the card code when it carries one, else it is sent as
// it is (converted to UTF-8); an empty line sends nothing. sink may be null
// (no server): the line is then read and dropped.
void RelayReaderLine(ILineSource& source, ITextSink* sink);

// A text handed over by a start of the program: converted to UTF-8 and sent
// unchanged, without looking for a card code; the empty text sends nothing.
void RelayAnsiText(const std::string& text, ITextSink* sink);

}  // namespace mervane
