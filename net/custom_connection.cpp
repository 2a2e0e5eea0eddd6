#include "net/custom_connection.h"

#include "net/custom_server.h"

#include <exception>

namespace mervane {

TCustomConnection::TCustomConnection(std::unique_ptr<TConnectionSocket> socket)
    : Socket(std::move(socket)) {
  if (Socket) Socket->Connection.store(this);
}

TCustomConnection::~TCustomConnection() {
  if (Socket) {
    Socket->OnSyncStatus = nullptr;
    Socket->OnStatus = nullptr;
    Socket->Connection.store(nullptr);
  }
}

void TCustomConnection::StopThread() {
  if (Terminated()) return;
  if (Socket) {
    Socket->OnSyncStatus = nullptr;
    Socket->OnStatus = nullptr;
  }
  Terminate();
  // The thread sleeps until its socket needs it: wake it to see the stop.
  if (Socket && Started()) Socket->Wake();
}

bool TCustomConnection::Closed() const {
  return Terminated() || !Socket;
}

void TCustomConnection::Execute() {
  std::exception_ptr failure;
  try {
    if (PrepareConnection()) {
      RunConnection();
      FinishConnection();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  Leave(failure);
  if (failure) std::rethrow_exception(failure);
}

void TCustomConnection::Leave(std::exception_ptr& failure) {
  if (failure) {
    // A connection ended by an exception (a handler that raised, no memory)
    // must still leave the registry; the exception is kept as the thread's.
    if (Socket) Socket->Abort();
    StopThread();
  }
  try {
    // While the server shuts down it removes its connections itself. The
    // weak link keeps this look from reaching a server that has already gone.
    if (std::shared_ptr<TCustomServer> parent = Parent.lock(); parent && !parent->Terminated())
      parent->RemoveConnection(*this);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace mervane
