// Fuzzes the opening handshake as an admission runs it: reading the request,
// every check, the origin list, the hook and the response, over an in-memory
// connection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/memory_peer.h"
#include "threads/headless_main_thread.h"
#include "threads/main_thread.h"
#include "websocket/my_websocket_server.h"

namespace {

class TFuzzServer : public mervane::TMyWebSocketServer {
 public:
  using TMyWebSocketServer::CreateConnection;
  using TMyWebSocketServer::TMyWebSocketServer;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mervane::InstallMainThread(std::make_shared<mervane::THeadlessMainThread>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto server = [] {
    auto s = std::make_shared<TFuzzServer>("127.0.0.1", "0");  // never started
    mervane::TAdmissionRules rules;
    rules.Origins = mervane::ParseOriginSet("https://a.example http://[::1]:8080 null");
    s->SetAdmissionRules(rules);
    // Runs at once: the fuzzing thread is the main thread.
    s->OnHandshakeRequest = [](mervane::TWebSocketServer&, mervane::TTcpSocket&,
                               const mervane::THeaderTable& headers, const std::string&,
                               const std::string&, const std::string&, const std::string&,
                               const std::string&, int, const std::string&,
                               const std::string&) { (void)headers.Text(); };
    return s;
  }();
  mervane::fuzz::TMemoryPeer peer(data, size);
  std::unique_ptr<mervane::TConnectionSocket> socket = peer.TakeServerSocket();
  std::shared_ptr<mervane::TCustomConnection> connection = server->CreateConnection(socket);
  if (connection && socket) __builtin_trap();    // the socket must have moved into the connection
  if (!connection && !socket) __builtin_trap();  // a refused socket stays with the caller
  return 0;
}
