// Fuzzes the frame reader and the read loop of a server connection (frames,
// masks, lengths, control frames, closes) over an in-memory connection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/headless_main_thread.h"
#include "net/main_thread.h"
#include "tests/fuzz/memory_peer.h"
#include "websocket/my_websocket_server.h"

namespace {

class TFuzzConnection : public mervane::TMyWebSocketServerConnection {
 public:
  using TMyWebSocketServerConnection::TMyWebSocketServerConnection;
  void Run() { RunConnection(); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mervane::InstallMainThread(std::make_shared<mervane::THeadlessMainThread>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mervane::fuzz::TMemoryPeer peer(data, size);
  auto connection = std::make_shared<TFuzzConnection>(peer.TakeServerSocket());
  connection->HandshakeDone = true;
  // Handlers run at once: the fuzzing thread is the main thread.
  std::size_t seen = 0;
  connection->OnFrameRead = [&](mervane::TWebSocketCustomConnection&, bool, bool, bool, bool, int,
                                const std::string& payload) { seen += payload.size(); };
  connection->OnFrameWritten = [&](mervane::TWebSocketCustomConnection&, bool, bool, bool, bool,
                                   int, const std::string& payload) { seen += payload.size(); };
  connection->OnClose = [&](mervane::TWebSocketCustomConnection&, int, const std::string& reason,
                            bool) { seen += reason.size(); };
  connection->Run();  // ends at the end of the input at the latest
  if (!connection->Terminated()) __builtin_trap();
  return 0;
}
