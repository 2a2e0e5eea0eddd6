#pragma once

#include <atomic>
#include <string>

#include "net/tcp_socket.h"
#include "threads/event.h"

namespace mervane {

class TCustomConnection;

// The socket a connection owns: a TTcpSocket with a link back to its
// connection and a status event delivered on the main thread, in order,
// without the socket's thread waiting for it.
class TConnectionSocket : public TTcpSocket {
 public:
  TConnectionSocket();
  ~TConnectionSocket() override;

  // The owning connection (not owned); empty until that connection exists.
  std::atomic<TCustomConnection*> Connection{nullptr};

  // Assigned and raised on the main thread. Nothing in the program assigns it.
  TEvent<void(TConnectionSocket& sender, TSocketStatusReason reason, const std::string& value)>
      OnSyncStatus;

 private:
  void ForwardStatus(TSocketStatusReason reason, const std::string& value);
};

}  // namespace mervane
