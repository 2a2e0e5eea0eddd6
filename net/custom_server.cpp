#include "net/custom_server.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "threads/os_thread.h"

namespace mervane {

namespace sys = socket_system;

namespace {
constexpr int AcceptWaitMs = 1000;
constexpr std::uint32_t StopWaitMs = 100;
constexpr int LingerMs = 10000;
}  // namespace

int TCustomServer::FailureCode(std::exception_ptr error) {
  try {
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

void TCustomServer::StopThread() {
  if (Terminated()) return;
  Terminate();
  std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
  if (FListenWaiter) FListenWaiter->Wake();
}

void TCustomServer::ReportSocketError(TTcpSocket& socket) {
  if (socket.LastError() == 0 || !OnSocketError) return;
  SafeSynchronize([&] { OnSocketError(*this, socket); });
}

void TCustomServer::Execute() {
  FSocket = std::make_unique<TTcpSocket>();
  TTcpSocket& socket = *FSocket;
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    FListenWaiter = socket.Waiter();
  }
  std::string setUpErrorText;
  const int setUpError = OpenListener(
      socket, [this](TTcpSocket& s) { ReportSocketError(s); }, setUpErrorText);
  if (OnListenResult) SafeSynchronize([&] { OnListenResult(*this, setUpError, setUpErrorText); });

  while (!Terminated()) {
    bool ready = false;
    if (socket.WaitReadable(AcceptWaitMs, ready) != 0) {
      // No socket to wait on (a failed set-up): pause as a wait would, instead
      // of turning as fast as the processor allows.
      for (int slept = 0; slept < AcceptWaitMs && !Terminated(); slept += 50) SleepMs(50);
      continue;
    }
    if (!ready || Terminated()) continue;
    TSocketHandle handle = socket.Accept();
    if (socket.LastError() != 0) {
      ReportSocketError(socket);
      continue;
    }
    std::unique_ptr<TConnectionSocket> accepted;
    try {
      accepted = std::make_unique<TConnectionSocket>();
      accepted->Attach(handle);
      StartAdmission(accepted);
      // accepted, when still set (the limit is reached), is freed here.
    } catch (...) {
      // One client that cannot be admitted (no memory, no thread) is closed
      // and reported; the listener goes on accepting.
      int code = FailureCode(std::current_exception());
      if (!accepted) {
        sys::Close(handle, true);
        socket.Fail(code);
        ReportSocketError(socket);
        socket.Fail(0);
      } else {
        accepted->Fail(code);
        ReportSocketError(*accepted);
      }
    }
  }

  ClearEvents();
  StoppingConnections();
  StopConnections();
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    FListenWaiter.reset();
  }
  FSocket.reset();
  SetListening(0, "");
}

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

bool TCustomServer::StartAdmission(std::unique_ptr<TConnectionSocket>& socket) {
  std::shared_ptr<sys::TSocketWaiter> waiter = socket->Waiter();
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    if (MaxConnectionsCount != -1 &&
        FConnections.size() + FAdmissions.size() >= static_cast<std::size_t>(MaxConnectionsCount))
      return false;
    FAdmissions.push_back(waiter);
  }
  // The thread body must be copyable; the box hands the socket over and gives
  // it back when the thread cannot start.
  auto box = std::make_shared<std::unique_ptr<TConnectionSocket>>(std::move(socket));
  try {
    std::shared_ptr<TCustomServer> self =
        std::static_pointer_cast<TCustomServer>(shared_from_this());
    StartOsThread(
        [self, box]() mutable {
          std::shared_ptr<TCustomConnection> connection = self->Admit(std::move(*box));
          // The connection runs on this thread without holding the server: a
          // connection may outlive its server.
          self.reset();
          if (connection) TWorkerThread::RunHere(std::move(connection));
        },
        StackSize);
  } catch (...) {
    if (*box) socket = std::move(*box);
    EndAdmission(waiter);
    throw;
  }
  return true;
}

std::shared_ptr<TCustomConnection> TCustomServer::Admit(std::unique_ptr<TConnectionSocket> socket) {
  std::shared_ptr<sys::TSocketWaiter> waiter = socket->Waiter();
  std::shared_ptr<TCustomConnection> connection;
  try {
    connection = AddConnection(socket);
  } catch (...) {
    connection.reset();
    int code = FailureCode(std::current_exception());
    try {
      TTcpSocket detached;  // when the socket already went with a discarded connection
      TTcpSocket& failed = socket ? static_cast<TTcpSocket&>(*socket) : detached;
      if (socket) socket->Abort();
      failed.Fail(code);
      ReportSocketError(failed);
    } catch (...) {
      // A handler that raises again cannot be told any more.
    }
  }
  EndAdmission(waiter);
  socket.reset();  // not taken by a connection: the TCP connection closes
  return connection;
}

void TCustomServer::EndAdmission(const std::shared_ptr<sys::TSocketWaiter>& waiter) {
  std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
  auto it = std::find(FAdmissions.begin(), FAdmissions.end(), waiter);
  if (it != FAdmissions.end()) FAdmissions.erase(it);
}

void TCustomServer::ClearEvents() {
  OnAfterAddConnection = nullptr;
  OnAfterRemoveConnection = nullptr;
  OnBeforeAddConnection = nullptr;
  OnBeforeRemoveConnection = nullptr;
  OnSocketError = nullptr;
  OnListenResult = nullptr;
}

void TCustomServer::StopConnections() {
  // Each connection is held here while it is stopped and waited for, so one
  // that ends on its own meanwhile stays a valid object.
  std::vector<std::shared_ptr<TCustomConnection>> registered;
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    registered = FConnections;
    // Handshakes in progress end at once; none registers any more.
    for (const auto& waiter : FAdmissions) waiter->Wake();
  }
  for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
    RemoveConnection(**it);
    (*it)->StopThread();
    (*it)->Handle()->Wait(StopWaitMs);
  }
}

std::shared_ptr<TCustomConnection> TCustomServer::AddConnection(
    std::unique_ptr<TConnectionSocket>& socket) {
  std::shared_ptr<TCustomConnection> connection = CreateConnection(socket);
  if (!connection) return nullptr;
  connection->Parent = std::static_pointer_cast<TCustomServer>(shared_from_this());
  bool canAdd = true;
  if (OnBeforeAddConnection)
    SafeSynchronize([&] { OnBeforeAddConnection(*this, *connection, canAdd); });
  if (!canAdd) return nullptr;  // never started: freed with its socket
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    // A stopping server has taken its list for the shutdown: too late to join.
    if (Terminated()) return nullptr;
    Joining(*connection);
    FConnections.push_back(connection);
    // Counted once: no longer as an admission in progress.
    auto admission =
        std::find(FAdmissions.begin(), FAdmissions.end(), connection->Socket->Waiter());
    if (admission != FAdmissions.end()) FAdmissions.erase(admission);
  }
  try {
    AfterAddConnection(*connection);
  } catch (...) {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    auto it = std::find(FConnections.begin(), FConnections.end(), connection);
    if (it != FConnections.end()) FConnections.erase(it);
    throw;
  }
  return connection;
}

std::shared_ptr<TCustomConnection> TCustomServer::CreateConnection(
    std::unique_ptr<TConnectionSocket>& /*socket*/) {
  return nullptr;
}

void TCustomServer::AfterAddConnection(TCustomConnection& connection) {
  if (OnAfterAddConnection) SafeSynchronize([&] { OnAfterAddConnection(*this, connection); });
}

void TCustomServer::RemoveConnection(TCustomConnection& connection) {
  auto registered = [&] {
    return std::find_if(FConnections.begin(), FConnections.end(),
                        [&](const auto& c) { return c.get() == &connection; });
  };
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    if (registered() == FConnections.end()) return;
  }
  if (OnBeforeRemoveConnection)
    SafeSynchronize([&] { OnBeforeRemoveConnection(*this, connection); });
  std::shared_ptr<TCustomConnection> removed;  // released after the lock
  {
    std::lock_guard<std::recursive_mutex> guard(FConnectionsLock);
    auto it = registered();
    if (it == FConnections.end()) return;
    removed = std::move(*it);
    FConnections.erase(it);
  }
  if (OnAfterRemoveConnection) SafeSynchronize([&] { OnAfterRemoveConnection(*this, connection); });
}

}  // namespace mervane
