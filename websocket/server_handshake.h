#pragma once

// The state of one handshake on the server's loop; shared by the loop's two
// source files only.
#include <functional>
#include <memory>
#include <string>

#include "net/peer_owner.h"
#include "net/tcp_socket.h"
#include "websocket/admission.h"
#include "websocket/handshake.h"
#include "websocket/request_head.h"
#include "websocket/websocket_server.h"

namespace mervane {

struct TWebSocketServer::THandshake {
  enum class TState {
    Reading,       // the request head arrives
    Asking,        // waits for the user's answer; ends when the client leaves
    AwaitingMain,  // the main thread runs OnBeforeAddConnection
    Answering,     // an answer (status, 403) leaves, then the socket closes
    Done,          // to be dropped: its socket closes
  };

  THandshake(std::uint64_t id, std::unique_ptr<TTcpSocket> socket, TClock::time_point deadline)
      : Id(id), Socket(std::move(socket)), Deadline(deadline) {}

  // The socket, wherever it is now: the handshake's or its connection's.
  TTcpSocket& Peer() { return Socket ? *Socket : *Connection->Socket; }
  // Holds one of the connection slots (a wait for the user has its own bound).
  bool TakesSlot() const { return State != TState::Asking && State != TState::Done; }
  // Memory it holds, about: what it read, and itself.
  std::size_t Footprint() const { return sizeof *this + Received; }

  const std::uint64_t Id;
  std::unique_ptr<TTcpSocket> Socket;
  TState State = TState::Reading;
  TClock::time_point Deadline;
  TRequestHead Head{HandshakeMaxHeadSize};
  TUpgradeRequest Request;
  TAdmissionRequest Asked;
  TPeerOwner Owner;
  // Owner was looked up (at accept, or once the head was there).
  bool OwnerLooked = false;
  // Its owner could not be found at accept: it counts against the unknown
  // owners' budget, not the connection slots.
  bool UnknownOwner = false;
  // Bytes read from its socket.
  std::size_t Received = 0;
  // Asking: tells the questions that this handshake waits no more.
  std::function<void()> Leave;
  // From admission on: the connection made of the socket.
  std::shared_ptr<TWebSocketCustomConnection> Connection;
  // Answering: the bytes, and how many have left.
  std::string Out;
  std::size_t OutSent = 0;
};

}  // namespace mervane
