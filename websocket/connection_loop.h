#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "net/socket_system.h"
#include "threads/worker_thread.h"

namespace mervane {

class TWebSocketCustomConnection;

// The one thread that serves every open connection of a server: it waits on
// all their sockets at once, a wake-up and the earliest of their deadlines,
// moves bytes between each socket and its session, raises their events (on
// the main thread, in the order the frames came) and acts on what is due. An
// idle connection costs a socket and its session, not a thread.
//
// It never waits on a client: sockets are non-blocking, a connection reads
// one chunk per turn and hands on a bounded number of frames before the next
// connection gets its turn. What it may wait for is the main thread running
// an event, as every thread that raises one does.
//
// Lifetimes: the server owns it and each connection it serves holds it (to
// wake it); while it runs, its thread keeps itself and the connections it
// serves alive. Stop ends every connection it still serves and then the
// thread, which lets go of them all.
class TConnectionLoop : public TWorkerThread {
 public:
  TConnectionLoop();
  ~TConnectionLoop() override;

  // Takes a connection over from its admission thread (moved out of
  // connection); any thread. False once the loop is ending: connection is
  // left as it was and the caller ends it.
  bool Add(std::shared_ptr<TWebSocketCustomConnection>& connection);
  // Makes the loop look at its connections again (a queue that was empty,
  // a stop); any thread, cheap when nobody waits.
  void Wake();
  // Asks the loop to end its connections and itself; returns at once.
  void Stop();

  // How many frames of one connection are handed on per turn.
  static constexpr int FramesPerTurn = 64;

 protected:
  void Execute() override;

 private:
  using TServed = std::vector<std::shared_ptr<TWebSocketCustomConnection>>;
  // One connection's turn; false once it is over.
  static bool Serve(TWebSocketCustomConnection& connection, unsigned found);
  static void End(std::shared_ptr<TWebSocketCustomConnection> connection,
                  std::exception_ptr failure);

  const std::shared_ptr<socket_system::TSocketWaiter> FWaiter;
  std::mutex FLock;
  TServed FIncoming;    // under FLock
  bool FEnded = false;  // under FLock
};

}  // namespace mervane
