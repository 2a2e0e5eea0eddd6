#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "net/connection_socket.h"
#include "threads/worker_thread.h"

namespace mervane {

class TCustomServer;

// An accepted TCP connection with a thread of its own (the one that admitted
// it). It owns its socket and runs PrepareConnection, RunConnection and
// FinishConnection, then unregisters itself from its server while that
// server still runs. Owned by std::shared_ptr; the running thread keeps it
// alive, so it frees itself when its body ends and nobody else holds it.
//
// A RunConnection may instead hand the connection over to a thread that
// serves many (HandOver): its own thread then ends, and that thread calls
// EndHandedOver when the connection is over.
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

  // Ends a handed-over connection on the thread that served it:
  // FinishConnection (unless failure is set), leaving the registry, the
  // failure kept as the thread's; the handle is signalled once the
  // connection, the caller's last reference, has been let go.
  static void EndHandedOver(std::shared_ptr<TCustomConnection> connection,
                            std::exception_ptr failure = nullptr);

 protected:
  void Execute() override;
  virtual bool PrepareConnection() { return true; }
  virtual void RunConnection() {}
  virtual void FinishConnection() {}
  // Called by RunConnection as its last step. Once RunConnection has
  // returned and this thread holds nothing else of it, take gets the
  // connection (its only reference) and passes it, moving it out, to a
  // thread that serves many; that thread calls EndHandedOver at its end.
  // When take refuses (false), the connection is stopped and ended here.
  using TTaker = std::function<bool(std::shared_ptr<TCustomConnection>& connection)>;
  void HandOver(TTaker take);

 private:
  // The end every connection goes through, on whichever thread ends it.
  void Leave(std::exception_ptr& failure);

  bool FHandedOver = false;  // own thread only
};

}  // namespace mervane
