#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pcsc/pcsc_api.h"

namespace mervane::test {

// A card of the fake world and how it answers.
struct TFakeCard {
  std::vector<std::uint8_t> Uid{0x04, 0xA2, 0x24, 0xB2, 0xC1, 0x23, 0x80};
  std::vector<std::uint8_t> Atr{0x3B, 0x8F, 0x80, 0x01};
  IPcscApi::TCode ConnectResult = IPcscApi::Success;
  IPcscApi::TCode TransmitResult = IPcscApi::Success;
  // The answer to the UID request instead of the UID and 90 00.
  std::vector<std::uint8_t> Answer;
  bool Mute = false;
  // The answer breaks off: not a byte comes back.
  bool BrokenOff = false;
};

// A small PC/SC world the test changes while a watcher looks at it: the
// service, readers plugged in and out, cards put on and taken away, and how a
// card answers. Its API objects behave as WinSCard and pcsc-lite do where the
// watcher relies on it: a wait sleeps until a state differs from the one it
// was given, a reader's upper 16 state bits count card arrivals and
// departures, the plug-and-play pseudo-reader's count readers, and a cancel
// made while nobody waits is lost.
class TFakePcscWorld : public std::enable_shared_from_this<TFakePcscWorld> {
 public:
  using TCard = TFakeCard;

  // A new API object of this world, as the system would make one.
  std::shared_ptr<IPcscApi> Api();

  void Plug(const std::string& reader);
  void Unplug(const std::string& reader);
  void Put(const std::string& reader, TCard card = {});
  void Take(const std::string& reader);
  // Taken away and put back at once, between two looks of a watcher.
  void TakeAndPut(const std::string& reader, TCard card = {});
  // The service stops (waits end with code) or starts again.
  void StopService(IPcscApi::TCode code = IPcscApi::NoService);
  void StartService();
  // The service ends and starts again at once (Windows does so when its last
  // reader is unplugged): waits end with code, new contexts work.
  void RestartService(IPcscApi::TCode code);
  // What EstablishContext answers while the service runs.
  void RefuseContexts(IPcscApi::TCode code);

  // Calls made so far, of all API objects.
  int Waits();
  int Connects();
  int Contexts();
  // Whether an API object waits now.
  bool Waiting();

 private:
  class TApi;
  struct TReader {
    std::string Name;
    bool HasCard = false;
    TCard Card;
    std::uint32_t Count = 0;
  };
  TReader* Find(const std::string& name);
  void Changed();

  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<TReader> FReaders;
  bool FServiceUp = true;
  IPcscApi::TCode FStopCode = IPcscApi::NoService;
  IPcscApi::TCode FContextResult = IPcscApi::Success;
  std::uint64_t FServiceRun = 1;  // counts service starts: contexts of an old run are dead
  int FWaits = 0;
  int FConnects = 0;
  int FContexts = 0;
  int FWaiting = 0;
};

}  // namespace mervane::test
