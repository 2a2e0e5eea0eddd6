#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pcsc/pcsc_watcher.h"

namespace mervane {

// A card reader of the PC/SC kind as the program's main thread sees it: it
// starts and stops the watcher, hands each card on, and tells each change of
// the readers once, in the user's words. What reads the cards is the
// watcher's thread; this side touches no API. A keeper retries a watching
// that ended (OnFailed) by opening again. Main thread only.
class TPcscReader : public IPcscListener {
 public:
  using TApiFactory = std::function<std::shared_ptr<IPcscApi>()>;
  // How long Close waits for the watcher to end; a card being read holds it
  // for one exchange with the reader at most.
  static constexpr std::uint32_t StopWaitMs = 2000;

  explicit TPcscReader(TApiFactory api = DefaultApi);
  ~TPcscReader() override;
  TPcscReader(const TPcscReader&) = delete;
  TPcscReader& operator=(const TPcscReader&) = delete;

  // The name of the one reader to read; empty reads every reader present.
  // Taken at the next Open.
  std::string Device;

  // Starts watching (a watching in progress is stopped first).
  void Open();
  // Stops watching; false when the watcher did not end within StopWaitMs (it
  // is left to end by itself and tells nothing more).
  bool Close();
  // A watcher runs (it may still be waiting for a reader).
  bool Active() const { return FWatcher != nullptr; }
  // The readers watched now.
  const std::vector<std::string>& Readers() const { return FReaders; }

  // A card was read.
  std::function<void(const TPcscCard& card)> OnCard;
  // A change for the user (the tray and the log), one or two sentences; never
  // a card's number.
  std::function<void(const std::string& text)> OnNotice;
  // The watching reached the service (the first list of readers since Open).
  std::function<void()> OnWorking;
  // The watching ended: the service is missing or failed. error names it.
  std::function<void(const std::string& error)> OnFailed;

  // "подключён: <readers>" while readers are watched, "нет считывателя ...,
  // жду подключения" while none is there, "запускается" before the service
  // has answered, the last error after a failure, "не запущен" when closed.
  std::string StateText() const;

  // The watcher's events.
  void ReadersChanged(const std::vector<std::string>& readers) override;
  void CardRead(const TPcscCard& card) override;
  void CardUnread(const std::string& reader, const TUidFailure& failure) override;
  void WatcherEnded(IPcscApi::TCode code) override;

  static std::shared_ptr<IPcscApi> DefaultApi();

 private:
  void Notice(const std::string& text);

  TApiFactory FApi;
  std::shared_ptr<TPcscWatcher> FWatcher;
  std::shared_ptr<TPcscWatcherLink> FLink;
  std::string FOpened;                // the Device of the last Open
  bool FListed = false;               // the readers were reported since Open
  std::vector<std::string> FReaders;  // the readers watched, as last reported
  std::set<std::string> FGone;        // readers told as unplugged
  bool FNoneTold = false;             // "no reader" is what the user was told last
  bool FUnreadTold = false;           // a card without a UID was told since the last read
  std::string FError;
};

// The readers present by name, listed once through a context of its own;
// none when the service is missing or failed.
std::vector<std::string> ListPcscReaders(IPcscApi& api);

// The user's words for the watching's end with code, naming the service.
std::string PcscFailureText(IPcscApi::TCode code);
// The user's words for a card that gave no UID on reader.
std::string UidFailureText(const std::string& reader, const TUidFailure& failure);

}  // namespace mervane
