#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "net/connection_socket.h"

namespace mervane::fuzz {

// An in-memory connection: a local socket pair whose far end plays the
// client. The client sends the fuzz input in pieces (the first input byte
// chooses their size, so lines and headers arrive split), ends its sending
// side, and reads and drops whatever the server writes until the server
// closes its end.
class TMemoryPeer {
 public:
  TMemoryPeer(const std::uint8_t* data, std::size_t size);
  ~TMemoryPeer();

  // The server's end, to be owned by the code under test.
  std::unique_ptr<TConnectionSocket> TakeServerSocket();

 private:
  int FClient = -1;
  std::unique_ptr<TConnectionSocket> FServer;
  std::thread FThread;
};

}  // namespace mervane::fuzz
