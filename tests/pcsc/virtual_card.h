#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace mervane::test {

// A contactless card for the vpcd virtual reader: connecting to the slot's
// port puts it on the reader, closing the connection takes it away. It speaks
// vpcd's protocol: each message a two-byte big-endian length and its bytes;
// the one-byte message 4 asks for the ATR, the other one-byte messages (power
// off, on, reset) get no answer, and any longer one is an APDU.
class TVirtualCard {
 public:
  enum class TUidAnswer {
    Uid,       // the UID and 90 00
    Refused,   // 6A 81: "function not supported", as a card without the command answers
    LeaveNow,  // the card is taken away while the reader asks
  };
  // A Mifare Classic 1K through a PC/SC reader (PC/SC part 3 ATR).
  static const std::vector<std::uint8_t> MifareAtr;

  TVirtualCard(std::vector<std::uint8_t> uid, TUidAnswer answer = TUidAnswer::Uid,
               std::vector<std::uint8_t> atr = MifareAtr);
  ~TVirtualCard();
  TVirtualCard(const TVirtualCard&) = delete;
  TVirtualCard& operator=(const TVirtualCard&) = delete;

  // Puts the card on the reader whose slot listens on port; false when the
  // reader did not take the connection within a few seconds.
  bool Put(int port);
  // Takes it away.
  void Take();
  // How many times the reader asked for the UID.
  int UidRequests() const { return FUidRequests.load(); }

 private:
  void Serve(int socket);

  const std::vector<std::uint8_t> FUid;
  const TUidAnswer FAnswer;
  const std::vector<std::uint8_t> FAtr;
  int FSocket = -1;
  std::thread FThread;
  std::atomic<int> FUidRequests{0};
};

}  // namespace mervane::test
