#pragma once

#include <atomic>
#include <memory>

#include "net/tcp_socket.h"

namespace mervane {

class TCustomServer;

// An accepted TCP connection: its socket and the server that registered it.
// It has no thread of its own; its server serves it. Owned by
// std::shared_ptr.
class TCustomConnection : public std::enable_shared_from_this<TCustomConnection> {
 public:
  explicit TCustomConnection(std::unique_ptr<TTcpSocket> socket);
  virtual ~TCustomConnection();
  TCustomConnection(const TCustomConnection&) = delete;
  TCustomConnection& operator=(const TCustomConnection&) = delete;

  // The server that registered the connection. A weak link: a connection that
  // outlives its server never reaches the freed object.
  std::weak_ptr<TCustomServer> Parent;
  // Owned; set from construction to destruction.
  const std::unique_ptr<TTcpSocket> Socket;

  // Asks for the connection's end; returns at once. A second call does
  // nothing.
  virtual void StopThread() { Stop(); }
  // Stopped, or no socket: going away.
  bool Closed() const { return Stopped() || !Socket; }

 protected:
  void Stop() { FStopped.store(true); }
  bool Stopped() const { return FStopped.load(); }

 private:
  std::atomic<bool> FStopped{false};
};

}  // namespace mervane
