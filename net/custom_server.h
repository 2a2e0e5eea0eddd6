#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/custom_connection.h"
#include "net/tcp_socket.h"
#include "threads/event.h"
#include "threads/worker_thread.h"

namespace mervane {

// A TCP server: the listening address, what it reports and the registry of
// its connections. How connections are accepted and served is its
// subclass's (the WebSocket server's one loop, websocket/websocket_server.h).
// Create it with std::make_shared, assign the events, then Start(). Stop
// with StopThread() and wait with Handle()->Wait(ms); the handle outlives
// the object.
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
  // thread, posted (OnBeforeAddConnection's answer goes back to the server).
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

  // Asks the server to end; returns at once. A second call does nothing.
  virtual void StopThread() { Terminate(); }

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
  // Creates, binds and listens on socket at BindAddress and BindPort, giving
  // each step's outcome to report; the first failing step's code and text
  // (a failed bind is followed by a failing listen; the first says why), or
  // 0 once it listens, and then ListeningPort and ListeningAddress tell.
  int OpenListener(TTcpSocket& socket, const std::function<void(TTcpSocket&)>& report,
                   std::string& errorText);
  // The socket error code that stands for an exception while admitting a
  // client: a shortage (no memory) or a failure of the agent's own.
  static int FailureCode(std::exception_ptr error);

  void JoinRegistry(std::shared_ptr<TCustomConnection> connection);
  // False when connection was not registered.
  bool LeaveRegistry(const TCustomConnection& connection);
  std::size_t RegisteredCount();
  // What ListeningPort and ListeningAddress tell.
  void SetListening(int port, std::string address);

 private:
  std::recursive_mutex FConnectionsLock;
  std::vector<std::shared_ptr<TCustomConnection>> FConnections;  // under FConnectionsLock
  std::atomic<int> FListeningPort{0};
  mutable std::mutex FAddressLock;
  std::string FListeningAddress;  // under FAddressLock
};

}  // namespace mervane
