#include "net/custom_server.h"

#include <algorithm>

#include "net/os_thread.h"

namespace mervane {

namespace {
constexpr int AcceptWaitMs = 1000;
constexpr int LingerMs = 10000;
constexpr std::uint32_t StopWaitMs = 100;
}  // namespace

TCustomServer::TCustomServer(std::string ABindAddress, std::string ABindPort)
    : BindAddress(std::move(ABindAddress)), BindPort(std::move(ABindPort)) {}

TCustomServer::~TCustomServer() = default;

void TCustomServer::StopThread() {
  if (Terminated()) return;
  Terminate();
}

void TCustomServer::ReportSocketError(TTcpSocket& Socket) {
  if (Socket.LastError() == 0 || !OnSocketError) return;
  SafeSynchronize([&] { OnSocketError(*this, Socket); });
}

void TCustomServer::Execute() {
  FSocket = std::make_unique<TTcpSocket>();
  TTcpSocket& socket = *FSocket;
  socket.CreateSocket();
  ReportSocketError(socket);
  socket.SetLinger(true, LingerMs);
  ReportSocketError(socket);
  socket.Bind(BindAddress, BindPort);
  ReportSocketError(socket);
  socket.Listen();
  ReportSocketError(socket);
  if (socket.LastError() == 0) FListeningPort.store(socket.LocalPort());

  while (!Terminated()) {
    bool ready = false;
    if (socket.WaitReadable(AcceptWaitMs, ready) != 0) {
      // No socket to wait on (a failed set-up): pause as a wait would, instead
      // of turning as fast as the processor allows.
      for (int slept = 0; slept < AcceptWaitMs && !Terminated(); slept += 50) SleepMs(50);
      continue;
    }
    if (!ready) continue;
    TSocketHandle handle = socket.Accept();
    if (socket.LastError() != 0) {
      ReportSocketError(socket);
      continue;
    }
    auto accepted = std::make_unique<TConnectionSocket>();
    accepted->Attach(handle);
    AddConnection(accepted);
    // accepted, when still set, is freed here: the TCP connection closes.
  }

  ClearEvents();
  StopConnections();
  FSocket.reset();
  FListeningPort.store(0);
}

void TCustomServer::ClearEvents() {
  OnAfterAddConnection = nullptr;
  OnAfterRemoveConnection = nullptr;
  OnBeforeAddConnection = nullptr;
  OnBeforeRemoveConnection = nullptr;
  OnSocketError = nullptr;
}

void TCustomServer::StopConnections() {
  // Each connection is held here while it is stopped and waited for, so one
  // that ends on its own meanwhile stays a valid object.
  std::vector<std::shared_ptr<TCustomConnection>> registered;
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    registered = FConnections;
  }
  for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
    RemoveConnection(**it);
    (*it)->StopThread();
    (*it)->Handle()->Wait(StopWaitMs);
  }
}

std::shared_ptr<TCustomConnection> TCustomServer::AddConnection(
    std::unique_ptr<TConnectionSocket>& ASocket) {
  if (MaxConnectionsCount != -1) {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    if (static_cast<int>(FConnections.size()) >= MaxConnectionsCount) return nullptr;
  }
  std::shared_ptr<TCustomConnection> connection = CreateConnection(ASocket);
  if (!connection) return nullptr;
  connection->Parent = std::static_pointer_cast<TCustomServer>(shared_from_this());
  bool canAdd = true;
  if (OnBeforeAddConnection)
    SafeSynchronize([&] { OnBeforeAddConnection(*this, *connection, canAdd); });
  if (!canAdd) return nullptr;  // never started: freed here with its socket
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    FConnections.push_back(connection);
  }
  AfterAddConnection(*connection);
  connection->Start();
  return connection;
}

std::shared_ptr<TCustomConnection> TCustomServer::CreateConnection(
    std::unique_ptr<TConnectionSocket>& /*ASocket*/) {
  return nullptr;
}

void TCustomServer::AfterAddConnection(TCustomConnection& AConnection) {
  if (OnAfterAddConnection) SafeSynchronize([&] { OnAfterAddConnection(*this, AConnection); });
}

void TCustomServer::RemoveConnection(TCustomConnection& AConnection) {
  auto registered = [&] {
    return std::find_if(FConnections.begin(), FConnections.end(),
                        [&](const auto& c) { return c.get() == &AConnection; });
  };
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    if (registered() == FConnections.end()) return;
  }
  if (OnBeforeRemoveConnection)
    SafeSynchronize([&] { OnBeforeRemoveConnection(*this, AConnection); });
  std::shared_ptr<TCustomConnection> removed;  // released after the lock
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    auto it = registered();
    if (it == FConnections.end()) return;
    removed = std::move(*it);
    FConnections.erase(it);
  }
  if (OnAfterRemoveConnection)
    SafeSynchronize([&] { OnAfterRemoveConnection(*this, AConnection); });
}

}  // namespace mervane
