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
  if (Socket) Socket->Wake();
}

bool TCustomConnection::Closed() const {
  return Terminated() || !Socket;
}

void TCustomConnection::Execute() {
  std::exception_ptr failure;
  try {
    if (PrepareConnection()) {
      RunConnection();
      if (FHandedOver) return;  // served elsewhere from now on
      FinishConnection();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  Leave(failure);
  if (failure) std::rethrow_exception(failure);
}

void TCustomConnection::HandOver(TTaker take) {
  FHandedOver = true;
  ContinueElsewhere([self = std::static_pointer_cast<TCustomConnection>(shared_from_this()),
                     take = std::move(take)]() mutable {
    std::shared_ptr<TCustomConnection> connection = std::move(self);
    try {
      if (take(connection)) return;
    } catch (...) {
      // Not taken (no memory to list it): it ends here, as refused.
    }
    if (connection->Socket) connection->Socket->Abort();
    connection->StopThread();
    EndHandedOver(std::move(connection));
  });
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

void TCustomConnection::EndHandedOver(std::shared_ptr<TCustomConnection> connection,
                                      std::exception_ptr failure) {
  if (!failure) {
    try {
      connection->FinishConnection();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  connection->Leave(failure);
  if (failure) connection->SetFatal(failure);
  std::shared_ptr<TThreadDone> done = connection->Handle();
  connection.reset();  // frees it unless somebody else still holds it
  done->Signal();
}

}  // namespace mervane
