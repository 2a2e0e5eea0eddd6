#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mervane::bench {

// The floor to compare the agent's broadcast with: the least a WebSocket relay
// must do. One thread accepts and answers the upgrade request with poll();
// a broadcast encodes the frame once and gives it to every client socket with
// one non-blocking send each, on the caller's thread, as the agent's main
// thread does. No framework, no events, no queues: the bench never fills a
// client's socket buffer. Given a reader's device, its thread also reads the
// reader's lines and broadcasts the last nine characters of each (the card
// code of the bench's lines), as the agent does over its three threads.
class TMinimalRelay {
 public:
  explicit TMinimalRelay(const std::string& readerDevice = "");
  ~TMinimalRelay();
  TMinimalRelay(const TMinimalRelay&) = delete;
  TMinimalRelay& operator=(const TMinimalRelay&) = delete;

  int Port() const { return FPort; }
  std::size_t Clients();
  void Broadcast(std::string_view text);
  // Processor time of the relay's thread so far (reader, accepts, sends).
  double CpuMs();

 private:
  void Run();

  int FListener = -1;
  int FReader = -1;
  int FStop[2] = {-1, -1};
  int FPort = 0;
  std::mutex FLock;
  std::vector<int> FClients;  // upgraded, under FLock
  std::thread FThread;
};

}  // namespace mervane::bench
