// Fuzzes the frame decoder directly (the first input byte chooses the size of
// the pieces it is fed, so headers arrive split) and then the loop of a
// server connection over an in-memory connection (frames, masks, lengths,
// control frames, closes, answers).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/fuzz/memory_peer.h"
#include "threads/headless_main_thread.h"
#include "threads/main_thread.h"
#include "websocket/frame_decoder.h"
#include "websocket/my_websocket_server.h"

namespace {

class TFuzzConnection : public mervane::TMyWebSocketServerConnection {
 public:
  using TMyWebSocketServerConnection::TMyWebSocketServerConnection;
  void Run() { RunConnection(); }
};

void FuzzDecoder(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  mervane::TFrameDecoder decoder;
  decoder.Rsv1Allowed = data[0] & 0x80;
  // A small bound, so that the message limit is reached too.
  decoder.MaxMessageSize = 4096;
  const std::size_t piece = (data[0] & 0x7F) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  mervane::TFrame frame;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    decoder.Feed(input.substr(at, piece));
    for (;;) {
      auto status = decoder.Next(frame);
      if (status == mervane::TFrameDecoder::TStatus::Failed) return;
      if (status == mervane::TFrameDecoder::TStatus::NeedMore) break;
      if (frame.Data.size() > decoder.MaxMessageSize) __builtin_trap();
      if (frame.Code >= 8 && frame.Code <= 10 && (!frame.Final || frame.Data.size() > 125))
        __builtin_trap();
    }
    if (decoder.Buffered() > decoder.MaxMessageSize + 14 + piece) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mervane::InstallMainThread(std::make_shared<mervane::THeadlessMainThread>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzDecoder(data, size);

  mervane::fuzz::TMemoryPeer peer(data, size);
  auto connection = std::make_shared<TFuzzConnection>(peer.TakeServerSocket());
  connection->HandshakeDone = true;
  // Handlers run at once: the fuzzing thread is the main thread.
  std::size_t seen = 0;
  connection->OnFrameRead = [&](mervane::TWebSocketCustomConnection&,
                                const mervane::TFrame& frame) { seen += frame.Data.size(); };
  connection->OnFrameWritten = [&](mervane::TWebSocketCustomConnection&,
                                   const mervane::TFrame& frame) { seen += frame.Data.size(); };
  connection->OnClose = [&](mervane::TWebSocketCustomConnection&, int, const std::string& reason,
                            bool) { seen += reason.size(); };
  connection->Run();  // ends at the end of the input at the latest
  if (!connection->Terminated()) __builtin_trap();
  return 0;
}
