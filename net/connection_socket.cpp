#include "net/connection_socket.h"

#include "net/custom_connection.h"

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
  if (!connection || connection->Terminated() || !OnSyncStatus) return;
  connection->SafeSynchronize([&] { OnSyncStatus(*this, reason, value); });
}

}  // namespace mervane
