/*
 * Plays a contactless card over a loopback TCP connection to a virtual reader's slot. Put
 * connects, retrying for about five seconds, and starts a thread running Serve, which reads
 * length-prefixed messages and answers them until the connection ends. Take shuts the socket down,
 * joins that thread and closes the descriptor; Put and the destructor call it first, so one card
 * never has two connections. The changing state shared between the threads is the atomic request
 * counter.
 */
#include "tests/pcsc/virtual_card.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace mervane::test {

namespace {

constexpr std::uint8_t AskAtr = 4;
const std::vector<std::uint8_t> GetUid{0xFF, 0xCA, 0x00, 0x00, 0x00};

// recv may hand over part of a message, so it is repeated until size bytes are in; a size of 0
// succeeds at once.
bool ReadAll(int socket, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(socket, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SendMessage(int socket, const std::vector<std::uint8_t>& payload) {
  // High byte first: 300 bytes give 0x01, 0x2C. Two bytes can express at most 65535.
  std::vector<std::uint8_t> message{static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
  message.insert(message.end(), payload.begin(), payload.end());
  // MSG_NOSIGNAL makes a closed connection a failed send instead of a SIGPIPE that would end the
  // test process.
  return send(socket, message.data(), message.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(message.size());
}

}  // namespace

const std::vector<std::uint8_t> TVirtualCard::MifareAtr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                                                        0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00,
                                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

TVirtualCard::TVirtualCard(std::vector<std::uint8_t> uid, TUidAnswer answer,
                           std::vector<std::uint8_t> atr)
    : FUid(std::move(uid)), FAnswer(answer), FAtr(std::move(atr)) {}

TVirtualCard::~TVirtualCard() {
  Take();
}

bool TVirtualCard::Put(int port) {
  Take();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const int one = 1;
      setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      FSocket = socket;
      FThread = std::thread([this, socket] { Serve(socket); });
      return true;
    }
    // Each attempt gets a new socket; a failed one is not connected again.
    close(socket);
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TVirtualCard::Take() {
  if (FSocket < 0) return;
  // Wakes the serving thread's read; the descriptor is closed after it ends.
  shutdown(FSocket, SHUT_RDWR);
  // Joined before the close, or the descriptor's number could be reused while Serve still reads
  // from it.
  FThread.join();
  close(FSocket);
  FSocket = -1;
}

void TVirtualCard::Serve(int socket) {
  for (;;) {
    std::uint8_t length[2];
    if (!ReadAll(socket, length, 2)) return;
    std::vector<std::uint8_t> message(static_cast<std::size_t>(length[0] << 8 | length[1]));
    if (!ReadAll(socket, message.data(), message.size())) return;
    if (message.size() == 1) {
      if (message[0] == AskAtr && !SendMessage(socket, FAtr)) return;
      continue;
    }
    std::vector<std::uint8_t> answer{0x6A, 0x81};
    if (message == GetUid) {
      // Counted before the answer is chosen, so refused and broken-off requests count too.
      ++FUidRequests;
      if (FAnswer == TUidAnswer::LeaveNow) {
        // Only shut down here: FSocket stays set, and Take still joins the thread and closes the
        // descriptor.
        shutdown(socket, SHUT_RDWR);
        return;
      }
      if (FAnswer == TUidAnswer::Uid) {
        answer = FUid;
        answer.insert(answer.end(), {0x90, 0x00});
      }
    }
    if (!SendMessage(socket, answer)) return;
  }
}

}  // namespace mervane::test
