#pragma once

#include <cstdint>
#include <string>

#include "net/tcp_socket.h"

namespace mervane::test {

// A WebSocket client spoken byte by byte, for the protocol paths that polite
// clients never take. Its waits, called on the main thread, keep serving the
// main thread's queue meanwhile.
class TRawClient {
 public:
  static constexpr const char* SampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

  TTcpSocket Socket;
  // As a real client: the server's pings (each line is followed by one) are
  // answered and not handed out by ReadFrame. Off, every frame is handed out
  // and nothing is answered.
  bool AnswerPings = true;

  bool Connect(int port);
  // The usual upgrade request, with extra header lines (each ending in CR LF).
  static std::string Request(int port, const std::string& extra = "");
  // Sends the usual request and reads the response head up to the empty line
  // (included); empty when the server closed instead.
  std::string Open(int port, const std::string& extra = "");
  // Reads everything up to the empty line that ends a response head.
  std::string ReadHead();

  // One frame from the client: masked with the RFC sample key unless told not.
  void SendFrame(std::uint8_t byte0, const std::string& payload, bool masked = true);
  // One frame from the server (never masked) other than a ping answered:
  // false when none came.
  bool ReadFrame(std::uint8_t& byte0, std::string& payload, int timeoutMs = 5000);
  bool ReadFrameNow(std::uint8_t& byte0, std::string& payload, int timeoutMs);
  // Every byte up to the server's close of the connection.
  std::string ReadToEnd(int timeoutMs = 5000);
};

}  // namespace mervane::test
