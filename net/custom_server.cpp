/*
 * Opens a server's listening socket and keeps the registry of its connections. OpenListener runs
 * the set-up steps in order on a socket the caller supplies and, when none fails, publishes the
 * bound port and address through SetListening. The registry and the address have a lock each,
 * while the port is atomic.
 */
#include "net/custom_server.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace mervane {

namespace sys = socket_system;

namespace {
constexpr int LingerMs = 10000;
}  // namespace

int TCustomServer::FailureCode(std::exception_ptr error) {
  try {
    // An exception_ptr shows its type only when it is rethrown; error must not be null.
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return sys::ErrNoBuffers;
  } catch (const std::system_error&) {
    return sys::ErrNoBuffers;
  } catch (...) {
    return sys::ErrConnectionAborted;
  }
}

int TCustomServer::OpenListener(TTcpSocket& socket, const std::function<void(TTcpSocket&)>& report,
                                std::string& errorText) {
  int error = 0;
  errorText.clear();
  // Runs after each step and keeps only the first failure: when Bind fails with 10048, the socket
  // has no handle and Listen sets 10038, but error stays 10048.
  auto step = [&] {
    report(socket);
    if (error != 0 || socket.LastError() == 0) return;
    error = socket.LastError();
    errorText = socket.LastErrorText();
  };
  socket.CreateSocket();
  step();
  socket.SetLinger(true, LingerMs);
  step();
  socket.Bind(BindAddress, BindPort);
  step();
  socket.Listen();
  step();
  if (error == 0) SetListening(socket.LocalPort(), socket.LocalAddress());
  return error;
}

TCustomServer::TCustomServer(std::string bindAddress, std::string bindPort)
    : BindAddress(std::move(bindAddress)), BindPort(std::move(bindPort)) {}

TCustomServer::~TCustomServer() = default;

void TCustomServer::JoinRegistry(std::shared_ptr<TCustomConnection> connection) {
  std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
  FConnections.push_back(std::move(connection));
}

bool TCustomServer::LeaveRegistry(const TCustomConnection& connection) {
  std::shared_ptr<TCustomConnection> removed;  // released after the lock
  std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
  auto it = std::find_if(FConnections.begin(), FConnections.end(),
                         [&](const auto& c) { return c.get() == &connection; });
  if (it == FConnections.end()) return false;
  // Moved out before the erase, so that a last reference does not run the connection's destructor
  // while the registry is locked.
  removed = std::move(*it);
  FConnections.erase(it);
  return true;
}

std::size_t TCustomServer::RegisteredCount() {
  std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
  return FConnections.size();
}

void TCustomServer::SetListening(int port, std::string address) {
  FListeningPort.store(port);
  std::lock_guard<std::mutex> guard(FAddressLock);
  FListeningAddress = std::move(address);
}

std::string TCustomServer::ListeningAddress() const {
  std::lock_guard<std::mutex> guard(FAddressLock);
  return FListeningAddress;
}

}  // namespace mervane
