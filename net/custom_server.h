#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connection_socket.h"
#include "net/custom_connection.h"
#include "net/event.h"
#include "net/tcp_socket.h"
#include "net/worker_thread.h"

namespace mervane {

// The listener thread: binds, accepts one connection at a time, turns each
// into a connection thread through CreateConnection, registers and starts it,
// and at its end stops every registered connection. Create it with
// std::make_shared, assign the events, then Start(). Stop with StopThread()
// and wait with Handle()->Wait(ms); the handle outlives the object.
class TCustomServer : public TWorkerThread {
 public:
  TCustomServer(std::string ABindAddress, std::string ABindPort);
  ~TCustomServer() override;

  const std::string BindAddress;
  const std::string BindPort;
  // The most registered connections allowed; -1: no limit. Set before Start.
  int MaxConnectionsCount = -1;

  // Assigned on the main thread before Start; always delivered on the main
  // thread while the raising thread waits.
  TEvent<void(TCustomServer& Sender, TCustomConnection& Connection)> OnAfterAddConnection;
  TEvent<void(TCustomServer& Sender, TCustomConnection& Connection)> OnAfterRemoveConnection;
  TEvent<void(TCustomServer& Sender, TCustomConnection& Connection, bool& CanAdd)>
      OnBeforeAddConnection;
  TEvent<void(TCustomServer& Sender, TCustomConnection& Connection)> OnBeforeRemoveConnection;
  TEvent<void(TCustomServer& Sender, TTcpSocket& Socket)> OnSocketError;

  // Asks the listener to end; returns at once. A second call does nothing.
  virtual void StopThread();

  // Unregisters a connection (events before and after); nothing when it is
  // not registered. Neither stops nor frees it.
  void RemoveConnection(TCustomConnection& AConnection);

  // The registry; read Connections() only between these two.
  void LockConnections() { FConnectionsLock.lock(); }
  void UnlockConnections() { FConnectionsLock.unlock(); }
  const std::vector<std::shared_ptr<TCustomConnection>>& Connections() const {
    return FConnections;
  }

  // The port the listening socket is bound to once it listens (useful with
  // port "0"); 0 before that or when the set-up failed.
  int ListeningPort() const { return FListeningPort.load(); }

 protected:
  void Execute() override;
  // Admits an accepted socket. When it returns none and ASocket still holds
  // the socket, the caller frees it.
  virtual std::shared_ptr<TCustomConnection> AddConnection(
      std::unique_ptr<TConnectionSocket>& ASocket);
  // Factory hook, on the listener thread: a connection constructed with the
  // socket (moved out of ASocket) and not started, or none with ASocket left
  // as it was. The base gives none.
  virtual std::shared_ptr<TCustomConnection> CreateConnection(
      std::unique_ptr<TConnectionSocket>& ASocket);
  virtual void AfterAddConnection(TCustomConnection& AConnection);

 private:
  void ReportSocketError(TTcpSocket& Socket);
  void ClearEvents();
  void StopConnections();

  std::recursive_mutex FConnectionsLock;
  std::vector<std::shared_ptr<TCustomConnection>> FConnections;
  std::unique_ptr<TTcpSocket> FSocket;  // listener thread only
  std::atomic<int> FListeningPort{0};
};

}  // namespace mervane
