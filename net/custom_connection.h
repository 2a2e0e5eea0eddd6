#pragma once

#include <exception>
#include <memory>

#include "net/connection_socket.h"
#include "threads/worker_thread.h"

namespace mervane {

class TCustomServer;

// An accepted TCP connection. Under a TCustomServer it has a thread of its
// own (the one that admitted it): it owns its socket and runs
// PrepareConnection, RunConnection and FinishConnection, then unregisters
// itself from its server while that server still runs. Owned by
// std::shared_ptr; the running thread keeps it alive, so it frees itself when
// its body ends and nobody else holds it. A WebSocket connection is never
// started: its server's loop serves it (websocket/websocket_server.h).
class TCustomConnection : public TWorkerThread {
 public:
  explicit TCustomConnection(std::unique_ptr<TConnectionSocket> socket);
  ~TCustomConnection() override;

  // The server that registered the connection. A weak link: a connection that
  // outlives its server never reaches the freed object.
  std::weak_ptr<TCustomServer> Parent;
  // Owned; set from construction to destruction.
  const std::unique_ptr<TConnectionSocket> Socket;

  // Clears the socket's hooks and asks the thread to end; returns at once.
  // Callable from any thread; a second call does nothing.
  virtual void StopThread();
  // Terminated, or no socket: going away.
  bool Closed() const;

 protected:
  void Execute() override;
  virtual bool PrepareConnection() { return true; }
  virtual void RunConnection() {}
  virtual void FinishConnection() {}

 private:
  // The end every connection goes through, on whichever thread ends it.
  void Leave(std::exception_ptr& failure);
};

}  // namespace mervane
