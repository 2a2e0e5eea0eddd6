#pragma once

#include <functional>
#include <string>

#include "app/keeper.h"
#include "pcsc/pcsc_reader.h"

namespace mervane {

enum class TReaderState;

// Keeps a card reader of the PC/SC kind: watches the PC/SC reader the
// settings name (or every one), tries the smart-card service again every 2 s
// while it is missing, and tells the user each change once: the service gone
// and back, no reader, a reader unplugged and plugged in again, a card that
// gives no UID. Card numbers never reach the log. Main thread only.
class TPcscReaderKeeper {
 public:
  TPcscReaderKeeper(TKeeper::TClock clock, TPcscReader::TApiFactory api = TPcscReader::DefaultApi);
  TPcscReaderKeeper(const TPcscReaderKeeper&) = delete;
  TPcscReaderKeeper& operator=(const TPcscReaderKeeper&) = delete;

  // A notice for the user (the tray), one or two sentences.
  std::function<void(const std::string& text)> OnNotice;
  // A card was read whose UID gives a code (3 bytes or more); a shorter UID
  // is told once and not handed on.
  std::function<void(const TPcscCard& card)> OnCard;
  // After every change of State() or StateText().
  std::function<void()> OnStateChanged;

  // Watches the reader named device (empty: every PC/SC reader); what was
  // kept before is let go, and what was told of it is not news any more.
  void Start(const std::string& device);
  // For good (the program ends): the watcher stopped, no more tries.
  void Stop();

  // The watcher's state ("подключён: <readers>", "нет считывателя ...,
  // жду подключения"), or the service's failure while it is retried.
  std::string StateText() const;
  // Waiting while the service or a reader is missing, Connected while
  // readers are watched, None when stopped.
  TReaderState State() const;
  // The PC/SC readers watched now (by the name set, or all present).
  const std::vector<std::string>& Readers() const { return FReader.Readers(); }

 private:
  void Failed(const std::string& error);
  void Notice(const std::string& text);
  void StateChanged();

  TPcscReader FReader;
  TKeeper FKeeper;
  bool FStopped = false;
  bool FShortUidTold = false;
};

}  // namespace mervane
