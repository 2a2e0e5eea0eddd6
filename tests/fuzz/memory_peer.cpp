/*
 * Runs the client's half of a socket pair on its own thread, so the code under test can wait on
 * the other half without blocking the client's sends and reads.
 */
#include "tests/fuzz/memory_peer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace mervane::fuzz {

TMemoryPeer::TMemoryPeer(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  FClient = fds[1];
  FServer = std::make_unique<TConnectionSocket>();
  FServer->Attach(fds[0]);
  // A first byte of 0 gives pieces of 1 byte, 63 gives 64 and 64 gives 1 again. Empty input also
  // gives 1, so the loop's step is never 0.
  std::size_t piece = size ? 1 + data[0] % 64 : 1;
  std::vector<std::uint8_t> input(data + (size ? 1 : 0), data + size);
  int client = FClient;
  FThread = std::thread([client, piece, input = std::move(input)] {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      std::size_t n = std::min(piece, input.size() - at);
      if (send(client, input.data() + at, n, MSG_NOSIGNAL) < 0) break;
    }
    shutdown(client, SHUT_WR);
    char sink[4096];
    while (recv(client, sink, sizeof sink, 0) > 0) {
    }
  });
}

TMemoryPeer::~TMemoryPeer() {
  FServer.reset();  // closes the server's end if the code under test did not
  // Wakes the thread if it still waits in send or recv, or the join would hang. The close comes
  // last because the thread uses the descriptor until it ends.
  shutdown(FClient, SHUT_RDWR);
  FThread.join();
  close(FClient);
}

std::unique_ptr<TConnectionSocket> TMemoryPeer::TakeServerSocket() {
  return std::move(FServer);
}

}  // namespace mervane::fuzz
