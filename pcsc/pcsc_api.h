#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervane {

// The calls of the smart-card API (PC/SC) that the watcher makes, one each.
// Every call answers 0 on success or the API's result code; pcsc-lite uses the
// numbers WinSCard does, so the codes and state bits below hold for both.
// Implemented by platform/posix (pcsc-lite) and platform/win32 (WinSCard), and
// by a scripted fake in the tests.
class IPcscApi {
 public:
  using TCode = std::uint32_t;
  static constexpr TCode Success = 0;
  static constexpr TCode Cancelled = 0x80100002;
  static constexpr TCode InvalidHandle = 0x80100003;
  static constexpr TCode UnknownReader = 0x80100009;
  static constexpr TCode CommError = 0x80100013;
  static constexpr TCode Timeout = 0x8010000A;
  static constexpr TCode SharingViolation = 0x8010000B;
  static constexpr TCode NoSmartcard = 0x8010000C;
  static constexpr TCode ReaderUnavailable = 0x80100017;
  static constexpr TCode NoService = 0x8010001D;
  static constexpr TCode ServiceStopped = 0x8010001E;
  static constexpr TCode NoReadersAvailable = 0x8010002E;
  static constexpr TCode UnresponsiveCard = 0x80100066;
  static constexpr TCode UnpoweredCard = 0x80100067;
  static constexpr TCode ResetCard = 0x80100068;
  static constexpr TCode RemovedCard = 0x80100069;
  static constexpr TCode SecurityViolation = 0x8010006A;

  // Reader state bits (dwCurrentState, dwEventState); the upper 16 bits of an
  // event state count the card's arrivals and departures.
  static constexpr std::uint32_t StateUnaware = 0;
  static constexpr std::uint32_t StateIgnore = 0x1;
  static constexpr std::uint32_t StateChanged = 0x2;
  static constexpr std::uint32_t StateUnknown = 0x4;
  static constexpr std::uint32_t StateUnavailable = 0x8;
  static constexpr std::uint32_t StateEmpty = 0x10;
  static constexpr std::uint32_t StatePresent = 0x20;
  static constexpr std::uint32_t StateExclusive = 0x80;
  static constexpr std::uint32_t StateMute = 0x200;

  // The pseudo-reader whose state changes when a reader is plugged in or out.
  static constexpr const char* PnpNotification = "\\\\?PnP?\\Notification";

  struct TReaderState {
    std::string Reader;
    std::uint32_t CurrentState = StateUnaware;
    std::uint32_t EventState = StateUnaware;
    std::vector<std::uint8_t> Atr;  // the card's answer to reset, when one is present
  };

  virtual ~IPcscApi() = default;

  // The object holds at most one context and one card connection.
  virtual TCode EstablishContext() = 0;
  virtual void ReleaseContext() = 0;
  // From any thread: ends a GetStatusChange of this context that is waiting.
  // One made just before that wait begins may be lost; call it again until
  // the waiter is seen to end.
  virtual TCode Cancel() = 0;

  // The readers present, in the system's order; none is success with an
  // empty list.
  virtual TCode ListReaders(std::vector<std::string>& readers) = 0;
  // Waits without a time limit until a state differs from its CurrentState,
  // then fills in each EventState (and Atr).
  virtual TCode GetStatusChange(std::vector<TReaderState>& states) = 0;

  // Connects to the card in reader, shared with other programs.
  virtual TCode Connect(const std::string& reader) = 0;
  // Sends a command to the connected card; response gets its answer, the
  // status word included.
  virtual TCode Transmit(const std::vector<std::uint8_t>& command,
                         std::vector<std::uint8_t>& response) = 0;
  // Leaves the card as it is (no reset: another program may be using it).
  virtual TCode Disconnect() = 0;
};

// The smart-card API of the system the program runs on.
std::unique_ptr<IPcscApi> CreatePcscApi();

// The system's text for a result code, without a trailing line end.
std::string PcscErrorText(IPcscApi::TCode code);

// The name the user knows the smart-card service by ("pcscd", the Windows
// service "Смарт-карта").
std::string PcscServiceName();

}  // namespace mervane
