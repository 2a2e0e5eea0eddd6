/*
 * Opens a socket to the local server, sends an upgrade request, and then writes and reads
 * WebSocket frames with their first byte left to the caller. Open, ReadFrame and ReadToEnd wait
 * through Blocking, which keeps the main thread serving events; ReadHead and ReadFrameNow wait in
 * place on the calling thread. All of them share one Socket, so the response head has to be read
 * before the frames behind it.
 */
#include "tests/websocket/raw_client.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/test_main_thread.h"
#include "threads/main_thread.h"
#include "websocket/frame_codec.h"

namespace mervane::test {

namespace {
// Runs a blocking client step; on the main thread it runs on a helper thread
// while the main thread serves the server's events, which the server waits
// for before it goes on.
template <class F>
auto Blocking(F f) -> decltype(f()) {
  if (!MainThread()->IsMainThread()) return f();
  decltype(f()) result{};
  std::atomic<bool> done{false};
  std::thread helper([&] {
    result = f();
    done = true;
  });
  // If five minutes pass, the join below still waits for the step, because the helper writes to
  // locals of this call.
  PumpUntil([&] { return done.load(); }, std::chrono::minutes(5));
  helper.join();
  return result;
}
}  // namespace

bool TRawClient::Connect(int port) {
  Socket.Connect("127.0.0.1", std::to_string(port));
  return Socket.LastError() == 0;
}

std::string TRawClient::Request(int port, const std::string& extra) {
  return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + SampleKey +
         "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

std::string TRawClient::Open(int port, const std::string& extra) {
  if (!Connect(port)) return {};
  Socket.SendString(Request(port, extra));
  return Blocking([&] { return ReadHead(); });
}

std::string TRawClient::ReadHead() {
  std::string head;
  for (;;) {
    std::string line = Socket.RecvString(5000);
    // A failed read drops the lines gathered so far, so a caller sees a whole head or an empty
    // string.
    if (Socket.LastError() != 0) return {};
    head += line + "\r\n";
    if (line.empty()) return head;
  }
}

void TRawClient::SendFrame(std::uint8_t byte0, const std::string& payload, bool masked) {
  std::string header = EncodeFrameHeader(TFrame{.Final = false, .Data = {}},
                                         static_cast<std::uint32_t>(payload.size()));
  // The encoder serves only for the length form; byte0 replaces its first byte, so a test can set
  // reserved bits or unknown opcodes.
  header[0] = static_cast<char>(byte0);
  std::string body = payload;
  if (masked) {
    const std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    header[1] = static_cast<char>(header[1] | 0x80);
    header.append(reinterpret_cast<const char*>(key), 4);
    // Masking is an XOR with the key, so Unmask also applies the mask.
    Unmask(body, key);
  }
  Socket.SendString(header + body);
}

bool TRawClient::ReadFrame(std::uint8_t& byte0, std::string& payload, int timeoutMs) {
  return Blocking([&] { return ReadFrameNow(byte0, payload, timeoutMs); });
}

bool TRawClient::ReadFrameNow(std::uint8_t& byte0, std::string& payload, int timeoutMs) {
  for (;;) {
    payload.clear();
    std::uint8_t byte1 = 0;
    if (Socket.RecvByte(byte0, timeoutMs) != 0 || Socket.RecvByte(byte1, timeoutMs) != 0)
      return false;
    std::uint64_t length = byte1 & 0x7F;
    int extended = ExtendedLengthBytes(static_cast<int>(length));
    if (extended) {
      std::string bytes;
      if (Socket.RecvBuffer(bytes, extended, timeoutMs) != 0) return false;
      length = DecodeBigEndian(bytes);
    }
    if (Socket.RecvBuffer(payload, static_cast<std::int32_t>(length), timeoutMs) != 0) return false;
    if (!AnswerPings || byte0 != 0x89) return true;
    SendFrame(0x8A, payload);
  }
}

std::string TRawClient::ReadToEnd(int timeoutMs) {
  // The timeout applies to each byte, so a silence that long also ends the reading.
  return Blocking([&] {
    std::string all;
    std::uint8_t byte;
    while (Socket.RecvByte(byte, timeoutMs) == 0) all += static_cast<char>(byte);
    return all;
  });
}

}  // namespace mervane::test
