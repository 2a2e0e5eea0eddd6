#include "pcsc/pcsc_watcher.h"

#include <algorithm>

#include "threads/main_thread.h"

namespace mervane {

namespace {

using TApi = IPcscApi;

// A reader in one of these states has gone (or was never there).
constexpr std::uint32_t ReaderGone =
    TApi::StateUnknown | TApi::StateUnavailable | TApi::StateIgnore;
constexpr std::uint16_t StatusOk = 0x9000;

std::uint32_t EventCount(std::uint32_t state) {
  return state >> 16;
}

// The card left before it could be read: nothing to tell.
bool CardGone(TApi::TCode code) {
  return code == TApi::RemovedCard || code == TApi::NoSmartcard;
}

// An answer without even a status word: the exchange broke off, as it does
// when the card is taken away while it answers (vpcd reports it so).
bool AnswerBrokenOff(const std::vector<std::uint8_t>& response) {
  return response.empty();
}

// The service went away under a context that worked; a new context may find
// it again (Windows stops it when the last reader is unplugged and starts it
// anew on demand). pcsc-lite's client reports a daemon that ended as a broken
// transport, and a daemon on its way out refuses calls as "access denied".
bool ServiceGone(TApi::TCode code) {
  return code == TApi::ServiceStopped || code == TApi::NoService || code == TApi::CommError ||
         code == TApi::SecurityViolation;
}

}  // namespace

const std::vector<std::uint8_t> TPcscWatcher::GetUidCommand{0xFF, 0xCA, 0x00, 0x00, 0x00};

TPcscWatcher::TPcscWatcher(std::shared_ptr<IPcscApi> api, std::string reader,
                           std::shared_ptr<TPcscWatcherLink> link)
    : FApi(std::move(api)),
      FReader(std::move(reader)),
      FLink(std::move(link)),
      FMain(MainThread()) {}

void TPcscWatcher::RequestStop() {
  Terminate();
  FApi->Cancel();
}

void TPcscWatcher::Post(std::function<void(IPcscListener&)> call) {
  FMain->Post([link = FLink, call = std::move(call)] {
    if (link->Listener) call(*link->Listener);
  });
}

void TPcscWatcher::Execute() {
  TApi::TCode code = FApi->EstablishContext();
  const bool worked = code == TApi::Success;
  bool relist = true;
  bool renewed = false;  // the context was made anew after the service went away
  while (code == TApi::Success && !Terminated()) {
    std::vector<TApi::TReaderState> states;
    if (!relist || ListReaders(code)) {
      relist = false;
      for (const std::string& reader : FOrder)
        states.push_back({reader, FWatched[reader].State, 0, {}});
      states.push_back({TApi::PnpNotification, FPnpState, 0, {}});
      code = FApi->GetStatusChange(states);
    }
    if (Terminated()) break;
    if (code == TApi::Success) {
      renewed = false;
      relist = Changed(states);
    } else if (code == TApi::Cancelled) {
      code = TApi::Success;  // not for a stop: wait again
    } else if (code == TApi::UnknownReader || code == TApi::ReaderUnavailable) {
      code = TApi::Success;  // a reader left between the listing and the wait
      relist = true;
    } else if (ServiceGone(code) && !renewed) {
      FApi->ReleaseContext();
      code = FApi->EstablishContext();
      renewed = relist = true;
    }
  }
  FApi->Disconnect();
  FApi->ReleaseContext();
  // A service on its way out answers anything; what the user should hear is
  // that it went. (At the start an "access denied" is what it says.)
  if (worked && ServiceGone(code) && code != TApi::ServiceStopped) code = TApi::NoService;
  if (code != TApi::Success && !Terminated())
    Post([code](IPcscListener& listener) { listener.WatcherEnded(code); });
}

bool TPcscWatcher::ListReaders(TApi::TCode& code) {
  std::vector<std::string> readers;
  code = FApi->ListReaders(readers);
  if (code != TApi::Success) return false;
  if (!FReader.empty())
    std::erase_if(readers, [this](const auto& name) { return name != FReader; });
  std::erase_if(FWatched, [&](const auto& entry) {
    return std::find(readers.begin(), readers.end(), entry.first) == readers.end();
  });
  // A reader plugged in again starts anew: a card already on it was there before.
  for (const std::string& reader : readers) FWatched.try_emplace(reader);
  if (FReadersTold && readers == FOrder) return true;
  FOrder = readers;
  FReadersTold = true;
  Post([readers](IPcscListener& listener) { listener.ReadersChanged(readers); });
  return true;
}

bool TPcscWatcher::Changed(const std::vector<TApi::TReaderState>& states) {
  bool relist = false;
  for (const TApi::TReaderState& state : states) {
    const std::uint32_t now = state.EventState & ~TApi::StateChanged;
    if (state.Reader == TApi::PnpNotification) {
      relist |= (state.EventState & TApi::StateChanged) != 0;
      FPnpState = now;
      continue;
    }
    if (now & ReaderGone) {
      relist = true;
      continue;
    }
    TWatched& watched = FWatched[state.Reader];
    watched.State = now;
    const bool present = (now & TApi::StatePresent) != 0;
    const std::uint32_t count = EventCount(now);
    if (!watched.Known) {
      watched.Known = true;
      watched.Handled = present;
      watched.Count = count;
      continue;
    }
    // The count tells a card taken away and put back between two waits.
    if (!present || (watched.Handled && watched.Count == count)) {
      watched.Handled = watched.Handled && present;
      continue;
    }
    watched.Handled = true;
    watched.Count = count;
    if (now & TApi::StateMute)
      Post([reader = state.Reader](IPcscListener& listener) {
        listener.CardUnread(reader, {TApi::UnresponsiveCard, 0});
      });
    else
      ReadCard(state.Reader, state.Atr);
  }
  return relist;
}

void TPcscWatcher::ReadCard(const std::string& reader, const std::vector<std::uint8_t>& atr) {
  std::vector<std::uint8_t> response;
  TApi::TCode code = FApi->Connect(reader);
  if (code == TApi::Success) {
    code = FApi->Transmit(GetUidCommand, response);
    FApi->Disconnect();
  }
  if (CardGone(code) || (code == TApi::Success && AnswerBrokenOff(response))) return;
  TUidFailure failure{code, 0};
  if (code == TApi::Success) {
    if (response.size() >= 2)
      failure.StatusWord = static_cast<std::uint16_t>(response[response.size() - 2] << 8 |
                                                      response[response.size() - 1]);
    if (failure.StatusWord == StatusOk && response.size() > 2) {
      response.resize(response.size() - 2);
      Post([card = TPcscCard{reader, std::move(response), atr}](IPcscListener& listener) {
        listener.CardRead(card);
      });
      return;
    }
  }
  Post([reader, failure](IPcscListener& listener) { listener.CardUnread(reader, failure); });
}

}  // namespace mervane
