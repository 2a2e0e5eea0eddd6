#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connection_socket.h"
#include "net/custom_connection.h"
#include "net/tcp_socket.h"
#include "threads/event.h"
#include "threads/worker_thread.h"

namespace mervane {

// A TCP server: the registry of its connections, their events and the
// listening address. This base runs a connection per thread: its thread
// binds and only accepts, and each accepted socket gets a thread of its own
// that admits it (CreateConnection, the add events, registration) and then
// runs the connection on that same thread, so a slow client never holds up
// the listener or another client. At its end the listener ends the
// admissions in progress and stops every registered connection. The
// WebSocket server replaces that with one loop for all its sockets
// (websocket/websocket_server.h). Create it with std::make_shared, assign the
// events, then Start(). Stop with StopThread() and wait with
// Handle()->Wait(ms); the handle outlives the object.
class TCustomServer : public TWorkerThread {
 public:
  // Each connection costs a descriptor or two; past this many the agent
  // would only run out of them and fail everybody.
  static constexpr int DefaultMaxConnections = 4096;

  TCustomServer(std::string bindAddress, std::string bindPort);
  ~TCustomServer() override;

  const std::string BindAddress;
  const std::string BindPort;
  // The most connections allowed, handshakes being read included (not those
  // that wait for the user's answer, which have a bound of their own); -1:
  // no limit. Past it an accepted socket is closed at once. Set before Start.
  int MaxConnectionsCount = DefaultMaxConnections;

  // Assigned on the main thread before Start; always delivered on the main
  // thread (this base: while the raising thread waits; the WebSocket server:
  // posted, and OnBeforeAddConnection's answer goes back to its loop).
  TEvent<void(TCustomServer& sender, TCustomConnection& connection)> OnAfterAddConnection;
  TEvent<void(TCustomServer& sender, TCustomConnection& connection)> OnAfterRemoveConnection;
  TEvent<void(TCustomServer& sender, TCustomConnection& connection, bool& canAdd)>
      OnBeforeAddConnection;
  TEvent<void(TCustomServer& sender, TCustomConnection& connection)> OnBeforeRemoveConnection;
  TEvent<void(TCustomServer& sender, TTcpSocket& socket)> OnSocketError;
  // Raised once the set-up is done, after its own OnSocketError reports:
  // error 0 when the socket listens, else the code and text of the first step
  // that failed (a failed bind is followed by a failing listen; the first
  // says why).
  TEvent<void(TCustomServer& sender, int error, const std::string& errorText)> OnListenResult;

  // Asks the listener to end; returns at once. A second call does nothing.
  virtual void StopThread();

  // Unregisters a connection (events before and after); nothing when it is
  // not registered. Neither stops nor frees it.
  void RemoveConnection(TCustomConnection& connection);

  // The registry, locked for as long as the guard lives:
  //   TCustomServer::TConnectionsGuard guard(server);
  //   for (auto& c : guard.Connections()) ...
  class TConnectionsGuard {
   public:
    explicit TConnectionsGuard(TCustomServer& server)
        : FServer(server), FLock(server.FConnectionsLock) {}
    const std::vector<std::shared_ptr<TCustomConnection>>& Connections() const {
      return FServer.FConnections;
    }

   private:
    TCustomServer& FServer;
    std::lock_guard<std::recursive_mutex> FLock;
  };
  // The same lock by hand; prefer the guard.
  void LockConnections() { FConnectionsLock.lock(); }
  void UnlockConnections() { FConnectionsLock.unlock(); }
  const std::vector<std::shared_ptr<TCustomConnection>>& Connections() const {
    return FConnections;
  }

  // The port the listening socket is bound to once it listens (useful with
  // port "0"); 0 before that or when the set-up failed.
  int ListeningPort() const { return FListeningPort.load(); }
  // The numeric address the listening socket is bound to, as the system
  // gives it back ("127.0.0.1" for a setting "0x7f000001"); empty before it
  // listens.
  std::string ListeningAddress() const;

 protected:
  void Execute() override;
  // Admits an accepted socket. When it returns none and socket still holds
  // the socket, the caller frees it.
  virtual std::shared_ptr<TCustomConnection> AddConnection(
      std::unique_ptr<TConnectionSocket>& socket);
  // Factory hook, on the listener thread: a connection constructed with the
  // socket (moved out of socket) and not started, or none with socket left
  // as it was. The base gives none.
  virtual std::shared_ptr<TCustomConnection> CreateConnection(
      std::unique_ptr<TConnectionSocket>& socket);
  virtual void AfterAddConnection(TCustomConnection& connection);
  // Called on the listener thread as it stops, after its events are cleared
  // and before its connections are stopped.
  virtual void StoppingConnections() {}
  // Called under the registry lock at the moment a connection joins it (on
  // its admission thread), before anything has been written to it.
  virtual void Joining(TCustomConnection& /*connection*/) {}

  // Creates, binds and listens on socket at BindAddress and BindPort, giving
  // each step's outcome to report; the first failing step's code and text
  // (a failed bind is followed by a failing listen; the first says why), or
  // 0 once it listens, and then ListeningPort and ListeningAddress tell.
  int OpenListener(TTcpSocket& socket, const std::function<void(TTcpSocket&)>& report,
                   std::string& errorText);
  // The socket error code that stands for an exception while admitting a
  // client: a shortage (no memory, no thread) or a failure of the agent's own.
  static int FailureCode(std::exception_ptr error);

  // The registry for a subclass that admits connections its own way.
  void JoinRegistry(std::shared_ptr<TCustomConnection> connection);
  // False when connection was not registered.
  bool LeaveRegistry(const TCustomConnection& connection);
  std::size_t RegisteredCount();
  // What ListeningPort and ListeningAddress tell.
  void SetListening(int port, std::string address);

 private:
  void ReportSocketError(TTcpSocket& socket);
  void ClearEvents();
  void StopConnections();
  // Starts the admission thread of an accepted socket; false when the limit
  // is reached. Listener thread only.
  bool StartAdmission(std::unique_ptr<TConnectionSocket>& socket);
  // Admits a socket on its own thread; the connection to run there, or none.
  std::shared_ptr<TCustomConnection> Admit(std::unique_ptr<TConnectionSocket> socket);
  void EndAdmission(const std::shared_ptr<socket_system::TSocketWaiter>& waiter);

  std::recursive_mutex FConnectionsLock;
  std::vector<std::shared_ptr<TCustomConnection>> FConnections;
  // Under FConnectionsLock: how to wake each admission in progress, and the
  // listening socket's waiter once it exists (so a stop is seen at once).
  std::vector<std::shared_ptr<socket_system::TSocketWaiter>> FAdmissions;
  std::shared_ptr<socket_system::TSocketWaiter> FListenWaiter;
  std::unique_ptr<TTcpSocket> FSocket;  // listener thread only
  std::atomic<int> FListeningPort{0};
  mutable std::mutex FAddressLock;
  std::string FListeningAddress;  // under FAddressLock
};

}  // namespace mervane
