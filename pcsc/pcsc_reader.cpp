/*
 * Runs a card watcher for the main thread and turns its events into user messages and callbacks.
 * Open builds a fresh link and watcher. Events come back through the link's Listener pointer, so
 * clearing it silences a watcher that is still running. The reader lists and told flags outlive a
 * reopening with the same Device, so a retry after a failure does not repeat old news.
 */
#include "pcsc/pcsc_reader.h"

#include <algorithm>
#include <cstdio>

namespace mervane {

namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Quoted(const std::string& reader) {
  return "«" + reader + "»";
}

// The system's text and the code, as support looks it up.
std::string CodeText(IPcscApi::TCode code) {
  // Trailing dots and spaces go so that the code can follow: "Text. " with 0x8010001D becomes
  // "Text (0x8010001D)".
  std::string text = PcscErrorText(code);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return text.empty() ? hex : text + " (" + hex + ")";
}

}  // namespace

std::string PcscFailureText(IPcscApi::TCode code) {
  if (code == IPcscApi::NoService || code == IPcscApi::ServiceStopped)
    return "Служба смарт-карт " + PcscServiceName() + " не запущена: " + CodeText(code);
  return "Считыватели PC/SC недоступны: " + CodeText(code);
}

std::string UidFailureText(const std::string& reader, const TUidFailure& failure) {
  std::string reason;
  // A nonzero Code means the API call failed; otherwise the card's status word is the reason, so
  // 0x6A81 shows as "6A 81".
  if (failure.Code != 0) {
    reason = CodeText(failure.Code);
  } else {
    char word[16];
    std::snprintf(word, sizeof word, "%02X %02X", failure.StatusWord >> 8,
                  failure.StatusWord & 0xFF);
    reason = std::string("ответ ") + word;
  }
  return "Карта на считывателе " + Quoted(reader) + " не сообщила свой номер (UID): " + reason +
         ".";
}

std::vector<std::string> ListPcscReaders(IPcscApi& api) {
  std::vector<std::string> readers;
  if (api.EstablishContext() != IPcscApi::Success) return readers;
  // A failed listing may have left names behind; callers get an empty list for failure and for no
  // readers alike.
  if (api.ListReaders(readers) != IPcscApi::Success) readers.clear();
  api.ReleaseContext();
  return readers;
}

TPcscReader::TPcscReader(TApiFactory api) : FApi(std::move(api)) {}

TPcscReader::~TPcscReader() {
  Close();
}

std::shared_ptr<IPcscApi> TPcscReader::DefaultApi() {
  return CreatePcscApi();
}

void TPcscReader::Open() {
  Close();
  if (Device != FOpened) {
    // Another reader is kept now: what was told of the old one is not news.
    FReaders.clear();
    FGone.clear();
    FNoneTold = false;
    FOpened = Device;
  }
  FError.clear();
  FListed = false;
  FLink = std::make_shared<TPcscWatcherLink>();
  FLink->Listener = this;
  // The default factory makes a new API object each time, so a watcher that outlasted Close keeps
  // its own context.
  FWatcher = std::make_shared<TPcscWatcher>(FApi(), Device, FLink);
  FWatcher->Start();
}

bool TPcscReader::Close() {
  if (!FWatcher) return true;
  // Cleared before the wait: calls already posted to the main thread then find no listener and are
  // dropped.
  FLink->Listener = nullptr;
  const std::shared_ptr<TThreadDone> done = FWatcher->Handle();
  bool ended = false;
  // A wake made just before the watcher began to wait is lost; so wake again.
  constexpr std::uint32_t StepMs = 50;
  // At most 2000 / 50 = 40 rounds, each repeating the stop request.
  for (std::uint32_t waited = 0; !ended && waited < StopWaitMs; waited += StepMs) {
    FWatcher->RequestStop();
    ended = done->Wait(StepMs);
  }
  FWatcher.reset();
  FLink.reset();
  return ended;
}

std::string TPcscReader::StateText() const {
  // Checked before FWatcher, which is also null after a failure.
  if (!FError.empty()) return FError;
  if (!FWatcher) return "не запущен";
  if (!FListed) return "запускается";
  if (FReaders.empty())
    return FOpened.empty() ? "нет считывателя PC/SC, жду подключения"
                           : "нет считывателя " + Quoted(FOpened) + ", жду подключения";
  std::string text = "подключён: ";
  for (std::size_t i = 0; i < FReaders.size(); ++i) text += (i ? ", " : "") + FReaders[i];
  return text;
}

void TPcscReader::ReadersChanged(const std::vector<std::string>& readers) {
  std::string told;
  auto tell = [&told](const std::string& text) { told += (told.empty() ? "" : " ") + text; };
  for (const std::string& reader : FReaders)
    if (!Contains(readers, reader)) {
      FGone.insert(reader);
      tell("Считыватель " + Quoted(reader) +
           " отключён. Подключение восстановится, когда он появится.");
    }
  for (const std::string& reader : readers)
    if (!Contains(FReaders, reader) && (FGone.erase(reader) || FNoneTold))
      tell("Считыватель " + Quoted(reader) + " подключён.");
  if (readers.empty() && told.empty() && !FNoneTold)
    tell(FOpened.empty()
             ? "Нет ни одного считывателя PC/SC. Карты будут читаться, когда он появится."
             : "Считыватель " + Quoted(FOpened) +
                   " не подключён. Карты будут читаться, когда он появится.");
  // Also set when the last reader's unplugging was just told, so an empty list after a reopening
  // adds no second message.
  FNoneTold = readers.empty();
  FReaders = readers;
  const bool first = !FListed;
  FListed = true;
  if (!told.empty()) Notice(told);
  if (first && OnWorking) OnWorking();
}

void TPcscReader::CardRead(const TPcscCard& card) {
  FUnreadTold = false;
  if (OnCard) OnCard(card);
}

void TPcscReader::CardUnread(const std::string& reader, const TUidFailure& failure) {
  if (FUnreadTold) return;
  FUnreadTold = true;
  Notice(UidFailureText(reader, failure));
}

void TPcscReader::WatcherEnded(IPcscApi::TCode code) {
  // State is settled before OnFailed runs, so its handler sees Active() false and may call Open.
  // FReaders stays for the next comparison.
  FWatcher.reset();
  FLink->Listener = nullptr;
  FLink.reset();
  FError = PcscFailureText(code);
  if (OnFailed) OnFailed(FError);
}

void TPcscReader::Notice(const std::string& text) {
  if (OnNotice) OnNotice(text);
}

}  // namespace mervane
