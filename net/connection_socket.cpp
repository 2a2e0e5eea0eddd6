#include "net/connection_socket.h"

#include "net/custom_connection.h"
#include "net/custom_server.h"
#include "threads/main_thread.h"

namespace mervane {

TConnectionSocket::TConnectionSocket() {
  OnStatus = [this](TTcpSocket&, TSocketStatusReason reason, const std::string& value) {
    ForwardStatus(reason, value);
  };
}

TConnectionSocket::~TConnectionSocket() {
  OnStatus = nullptr;
  OnSyncStatus = nullptr;
}

void TConnectionSocket::ForwardStatus(TSocketStatusReason reason, const std::string& value) {
  TCustomConnection* connection = Connection.load();
  if (!connection) return;
  // Posted, never waited for: a status comes from inside a socket call,
  // which may run under the connection's send lock. The handler is looked
  // at on the main thread, where it is assigned. Posts keep their order.
  MainThread()->Post(
      [alive = std::weak_ptr<TWorkerThread>(connection->weak_from_this()), reason, value] {
        auto owner = std::static_pointer_cast<TCustomConnection>(alive.lock());
        if (!owner || !owner->Socket) return;
        // Nothing once its server was stopped, as for the connection's events.
        if (auto server = owner->Parent.lock(); !server || server->Terminated()) return;
        TConnectionSocket& socket = *owner->Socket;
        if (socket.OnSyncStatus) socket.OnSyncStatus(socket, reason, value);
      });
}

}  // namespace mervane
