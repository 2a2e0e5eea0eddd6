#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pcsc/pcsc_api.h"
#include "threads/worker_thread.h"

namespace mervane {

class IMainThread;

// One presentation of a card: the reader it was put on, its UID as the card
// gave it, and its answer to reset.
struct TPcscCard {
  std::string Reader;
  std::vector<std::uint8_t> Uid;
  std::vector<std::uint8_t> Atr;
};

// Why a card on a reader gave no UID: the API's result code, or (Code 0) the
// status word it answered the request with.
struct TUidFailure {
  IPcscApi::TCode Code = 0;
  std::uint16_t StatusWord = 0;
};

// What a watcher tells, on the main thread.
class IPcscListener {
 public:
  virtual ~IPcscListener() = default;
  // The readers watched now (those of the chosen name, or all), in the
  // system's order: at the start and after every change of the set.
  virtual void ReadersChanged(const std::vector<std::string>& readers) = 0;
  virtual void CardRead(const TPcscCard& card) = 0;
  virtual void CardUnread(const std::string& reader, const TUidFailure& failure) = 0;
  // The watcher has ended on its own: the service is missing or failed.
  virtual void WatcherEnded(IPcscApi::TCode code) = 0;
};

// What a watcher's posted calls reach: the listener while it still wants
// them, null once it has let go. Main thread only.
struct TPcscWatcherLink {
  IPcscListener* Listener = nullptr;
};

// Watches the PC/SC readers and reads the UID of each card put on one. It
// sleeps in SCardGetStatusChange without a time limit, the plug-and-play
// pseudo-reader included, so a reader plugged in later wakes it as a card
// does; nothing else wakes it but a stop. A card counts when it arrives while
// watched: one already on a reader when the watching begins is not read, and
// one left on the reader is read once. Everything it learns is posted to the
// main thread; it never waits for the main thread.
//
// One watcher per process: pcsc-lite 1.9's client refills one table of reader
// states shared by all the process's contexts in every wait, without a common
// lock, so two watchers waiting at once race there. Several PC/SC readers of
// the program should share one watcher (it watches them all when no name is
// given) rather than run one each.
class TPcscWatcher : public TWorkerThread {
 public:
  // FF CA 00 00 00: the reader's own command for the UID of the card on it
  // (PC/SC part 3), answered without the card's own application.
  static const std::vector<std::uint8_t> GetUidCommand;

  // reader: the name of the one reader to watch; empty watches every one.
  TPcscWatcher(std::shared_ptr<IPcscApi> api, std::string reader,
               std::shared_ptr<TPcscWatcherLink> link);

  // From any thread: asks the watcher to end and wakes it. A wake made just
  // before it begins to wait can be lost, so a waiter repeats this until the
  // thread has ended.
  void RequestStop();

 protected:
  void Execute() override;

 private:
  struct TWatched {
    std::uint32_t State = IPcscApi::StateUnaware;
    bool Known = false;       // its first state was seen: a card then present was there before
    bool Handled = false;     // the card present now was handled
    std::uint32_t Count = 0;  // the reader's event count when it was handled
  };

  // Lists the readers anew; false (with code) when the API failed.
  bool ListReaders(IPcscApi::TCode& code);
  // A wait ended: sees what changed. Answers whether the readers must be
  // listed again.
  bool Changed(const std::vector<IPcscApi::TReaderState>& states);
  void ReadCard(const std::string& reader, const std::vector<std::uint8_t>& atr);
  void Post(std::function<void(IPcscListener&)> call);

  const std::shared_ptr<IPcscApi> FApi;
  const std::string FReader;
  const std::shared_ptr<TPcscWatcherLink> FLink;
  const std::shared_ptr<IMainThread> FMain;
  std::map<std::string, TWatched> FWatched;
  std::vector<std::string> FOrder;  // the watched readers in the system's order
  bool FReadersTold = false;
  std::uint32_t FPnpState = IPcscApi::StateUnaware;
};

}  // namespace mervane
