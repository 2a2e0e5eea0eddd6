#include "net/connection_socket.h"

#include "net/custom_connection.h"

namespace mervane {

TConnectionSocket::TConnectionSocket() {
  OnStatus = [this](TTcpSocket&, TSocketStatusReason Reason, const std::string& Value) {
    ForwardStatus(Reason, Value);
  };
}

TConnectionSocket::~TConnectionSocket() {
  OnStatus = nullptr;
  OnSyncStatus = nullptr;
}

void TConnectionSocket::ForwardStatus(TSocketStatusReason Reason, const std::string& Value) {
  TCustomConnection* connection = Connection.load();
  if (!connection || connection->Terminated() || !OnSyncStatus) return;
  connection->SafeSynchronize([&] { OnSyncStatus(*this, Reason, Value); });
}

}  // namespace mervane
