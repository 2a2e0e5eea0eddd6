/*
 * Couples a PC/SC watcher (FReader) with a retry keeper (FKeeper) through callbacks wired once in
 * the constructor. The reader reports working or failed to the keeper, and the keeper's retry
 * opens the reader again; news from both ends as a log line and a notice. State() and StateText()
 * are worked out from the two on each call, so OnStateChanged is raised after they have changed.
 */
#include "app/pcsc_reader_keeper.h"

#include "app/app_texts.h"
#include "app/log.h"
#include "websocket/status_answer.h"

namespace mervane {

TPcscReaderKeeper::TPcscReaderKeeper(TKeeper::TClock clock, TPcscReader::TApiFactory api)
    : FReader(std::move(api)), FKeeper(std::move(clock)) {
  FReader.OnCard = [this](const TPcscCard& card) {
    // Its length only: the number opens doors.
    Log::Info("Card read on PC/SC reader " + card.Reader + " (UID of " +
              std::to_string(card.Uid.size()) + " bytes)");
    // No code can be made of fewer than three bytes: nothing is sent, and
    // the user hears of it once.
    if (card.Uid.size() < 3) {
      if (!FShortUidTold) {
        FShortUidTold = true;
        Log::Warning("A card's UID on PC/SC reader " + card.Reader +
                     " is shorter than 3 bytes: nothing sent");
        Notice(ShortUidText(card.Reader));
      }
      return;
    }
    if (OnCard) OnCard(card);
  };
  FReader.OnNotice = [this](const std::string& text) {
    Log::Info(text);
    Notice(text);
    StateChanged();
  };
  FReader.OnWorking = [this] {
    FKeeper.Works();
    StateChanged();
  };
  FReader.OnFailed = [this](const std::string& error) { Failed(error); };
  FKeeper.OnRetry = [this] {
    // A retry that comes after Stop must not open the watcher again.
    if (!FStopped) FReader.Open();
  };
  FKeeper.OnFailed = [this](const std::string& error) {
    Log::Error(error);
    Notice(PcscRetryingText(error));
  };
  FKeeper.OnBack = [this] {
    const std::string text = PcscBackText(PcscServiceName());
    Log::Info(text);
    Notice(text);
  };
}

void TPcscReaderKeeper::Start(const std::string& device) {
  FStopped = false;
  FShortUidTold = false;
  // Old failures are forgotten and the device is set before Open, which uses the one and may
  // report anew to the other.
  FKeeper.Restart();
  FReader.Device = device;
  Log::Info(device.empty() ? std::string("Watching every PC/SC reader")
                           : "Watching PC/SC reader " + device);
  FReader.Open();
  StateChanged();
}

void TPcscReaderKeeper::Stop() {
  FStopped = true;
  FKeeper.Stop();
  if (!FReader.Close())
    Log::Warning("The PC/SC watcher did not end in time; left to end by itself");
  StateChanged();
}

void TPcscReaderKeeper::Failed(const std::string& error) {
  // The keeper records the error first, as StateText() reads it from there.
  FKeeper.Failed(error);
  StateChanged();
}

std::string TPcscReaderKeeper::StateText() const {
  if (FKeeper.Failing())
    return FKeeper.Retrying() ? PcscRetryingState(FKeeper.Error()) : FKeeper.Error();
  return FReader.StateText();
}

TReaderState TPcscReaderKeeper::State() const {
  // A failing service outranks what the reader says. With the service up and the named reader
  // unplugged, the reader is active with an empty list, which is Waiting too.
  if (FKeeper.Failing()) return TReaderState::Waiting;
  if (!FReader.Active()) return TReaderState::None;
  return FReader.Readers().empty() ? TReaderState::Waiting : TReaderState::Connected;
}

void TPcscReaderKeeper::Notice(const std::string& text) {
  if (OnNotice) OnNotice(text);
}

void TPcscReaderKeeper::StateChanged() {
  if (OnStateChanged) OnStateChanged();
}

}  // namespace mervane
