/*
 * Simulates a smart card service in memory: one shared world holds the readers, their cards and
 * the state of the service, and each API object is a client with its own context and card. A test
 * changes the world from outside, and the change wakes the waiting clients, which look again under
 * the world's lock. A context is tied to the service run it was made in, so after a stop or
 * restart the client has to establish a new one.
 */
#include "tests/pcsc/fake_pcsc_api.h"

#include <algorithm>

namespace mervane::test {

class TFakePcscWorld::TApi : public IPcscApi {
 public:
  explicit TApi(std::shared_ptr<TFakePcscWorld> world) : FWorld(std::move(world)) {}

  TCode EstablishContext() override {
    std::lock_guard lock(FWorld->FLock);
    // Counted before the refusals below, so Contexts() tells attempts and not successes.
    // Connects() counts in the same way.
    ++FWorld->FContexts;
    if (!FWorld->FServiceUp) return FWorld->FStopCode;
    if (FWorld->FContextResult != Success) return FWorld->FContextResult;
    FRun = FWorld->FServiceRun;
    return Success;
  }
  void ReleaseContext() override {
    std::lock_guard lock(FWorld->FLock);
    FRun = 0;
  }
  TCode Cancel() override {
    std::lock_guard lock(FWorld->FLock);
    if (FRun == 0) return InvalidHandle;
    // A cancel reaches only a wait that is asleep. Without one it still succeeds but leaves
    // nothing behind for the next wait.
    if (FWaiting) FCancelled = true;
    FWorld->FWake.notify_all();
    return Success;
  }

  TCode ListReaders(std::vector<std::string>& readers) override {
    std::lock_guard lock(FWorld->FLock);
    readers.clear();
    if (TCode code = Alive(); code != Success) return code;
    for (const TReader& reader : FWorld->FReaders) readers.push_back(reader.Name);
    return Success;
  }

  TCode GetStatusChange(std::vector<TReaderState>& states) override {
    std::unique_lock lock(FWorld->FLock);
    ++FWorld->FWaits;
    TCode code = Success;
    // A cancel goes before a dead context, and that before any change of a reader. When Look finds
    // a change, code stays Success.
    auto ready = [&] {
      if (FCancelled)
        code = Cancelled;
      else if (TCode alive = Alive(); alive != Success)
        code = alive;
      else
        return Look(states);
      return true;
    };
    // Counted as waiting only while it sleeps: a wait that returns at once
    // (a first look) is not one.
    if (!ready()) {
      FWaiting = true;
      ++FWorld->FWaiting;
      // There is no time limit: the wait sleeps until a change, the end of the context or a cancel
      // makes ready() true.
      FWorld->FWake.wait(lock, ready);
      FWaiting = false;
      --FWorld->FWaiting;
    }
    FCancelled = false;
    return code;
  }

  TCode Connect(const std::string& reader) override {
    std::lock_guard lock(FWorld->FLock);
    ++FWorld->FConnects;
    if (TCode code = Alive(); code != Success) return code;
    TReader* found = FWorld->Find(reader);
    if (!found) return UnknownReader;
    if (!found->HasCard) return NoSmartcard;
    if (found->Card.ConnectResult != Success) return found->Card.ConnectResult;
    FCard = reader;
    // Remembered so that Transmit can tell this card from one put in later.
    FCount = found->Count;
    return Success;
  }

  TCode Transmit(const std::vector<std::uint8_t>& command,
                 std::vector<std::uint8_t>& response) override {
    std::lock_guard lock(FWorld->FLock);
    response.clear();
    if (TCode code = Alive(); code != Success) return code;
    TReader* reader = FWorld->Find(FCard);
    // Connected at count 1, a card swapped by TakeAndPut leaves count 3: a card is present, but
    // not the one connected to.
    if (!reader || !reader->HasCard || reader->Count != FCount) return RemovedCard;
    if (reader->Card.TransmitResult != Success) return reader->Card.TransmitResult;
    // The call succeeds with an empty response, without even the two status bytes.
    if (reader->Card.BrokenOff) {
      return Success;
    } else if (command != std::vector<std::uint8_t>{0xFF, 0xCA, 0x00, 0x00, 0x00}) {
      // The status for an unknown instruction. The card refuses the command, while the call itself
      // succeeds.
      response = {0x6D, 0x00};
    } else if (!reader->Card.Answer.empty()) {
      // Sent as it stands, so a test's own answer must include any status bytes it wants.
      response = reader->Card.Answer;
    } else {
      response = reader->Card.Uid;
      response.insert(response.end(), {0x90, 0x00});
    }
    return Success;
  }

  TCode Disconnect() override {
    FCard.clear();
    return Success;
  }

 private:
  // The context is good while the service run it was made in goes on.
  TCode Alive() const {
    if (FRun == 0) return InvalidHandle;
    // After a restart the service is up, but its run number has moved on, so the older context
    // still fails.
    if (!FWorld->FServiceUp || FRun != FWorld->FServiceRun) return FWorld->FStopCode;
    return Success;
  }

  // Fills in the event states; true when one differs from its current state.
  bool Look(std::vector<TReaderState>& states) const {
    bool changed = false;
    for (TReaderState& state : states) {
      std::uint32_t now;
      state.Atr.clear();
      if (state.Reader == PnpNotification) {
        // Two readers give 0x20000. With none the value is 0, so a first look with a current state
        // of 0 sees no change and the wait sleeps.
        now = static_cast<std::uint32_t>(FWorld->FReaders.size()) << 16;
      } else if (const TReader* reader = FWorld->Find(state.Reader)) {
        // The count in the high half makes a quick swap visible: present at count 1 and present at
        // count 3 differ.
        now = reader->Count << 16 | (reader->HasCard ? StatePresent : StateEmpty);
        if (reader->HasCard && reader->Card.Mute) now |= StateMute;
        if (reader->HasCard) state.Atr = reader->Card.Atr;
      } else {
        now = StateUnknown;
      }
      // A caller may hand back the last event state as its current one, so the changed flag is
      // masked out before comparing.
      const bool differs = now != (state.CurrentState & ~StateChanged);
      state.EventState = now | (differs ? StateChanged : 0);
      changed |= differs;
    }
    return changed;
  }

  // Keeps the world alive for as long as a client holds its API object.
  const std::shared_ptr<TFakePcscWorld> FWorld;
  std::uint64_t FRun = 0;
  bool FWaiting = false;
  bool FCancelled = false;
  std::string FCard;
  std::uint32_t FCount = 0;
};

std::shared_ptr<IPcscApi> TFakePcscWorld::Api() {
  // The world must itself be owned by a shared_ptr, or shared_from_this throws. Each call makes a
  // separate client without a context.
  return std::make_shared<TApi>(shared_from_this());
}

// Call it with FLock held. The pointer is good only until a reader is plugged or unplugged.
TFakePcscWorld::TReader* TFakePcscWorld::Find(const std::string& name) {
  for (TReader& reader : FReaders)
    if (reader.Name == name) return &reader;
  return nullptr;
}

void TFakePcscWorld::Changed() {
  FWake.notify_all();
}

void TFakePcscWorld::Plug(const std::string& reader) {
  std::lock_guard lock(FLock);
  FReaders.push_back({reader, false, {}, 0});
  Changed();
}

void TFakePcscWorld::Unplug(const std::string& reader) {
  std::lock_guard lock(FLock);
  std::erase_if(FReaders, [&](const TReader& entry) { return entry.Name == reader; });
  Changed();
}

// The reader must be plugged in already. Its count goes up by one here and in Take, so an odd
// count means a card is present.
void TFakePcscWorld::Put(const std::string& reader, TCard card) {
  std::lock_guard lock(FLock);
  TReader* found = Find(reader);
  found->HasCard = true;
  found->Card = std::move(card);
  ++found->Count;
  Changed();
}

void TFakePcscWorld::Take(const std::string& reader) {
  std::lock_guard lock(FLock);
  TReader* found = Find(reader);
  found->HasCard = false;
  ++found->Count;
  Changed();
}

void TFakePcscWorld::TakeAndPut(const std::string& reader, TCard card) {
  std::lock_guard lock(FLock);
  TReader* found = Find(reader);
  found->Card = std::move(card);
  // Counts the removal and the insertion under one lock, so no waiting client ever sees the reader
  // empty in between.
  found->Count += 2;
  Changed();
}

void TFakePcscWorld::StopService(IPcscApi::TCode code) {
  std::lock_guard lock(FLock);
  FServiceUp = false;
  FStopCode = code;
  Changed();
}

void TFakePcscWorld::StartService() {
  std::lock_guard lock(FLock);
  FServiceUp = true;
  // Contexts from before the stop stay dead, as their run number no longer matches.
  ++FServiceRun;
  Changed();
}

void TFakePcscWorld::RestartService(IPcscApi::TCode code) {
  std::lock_guard lock(FLock);
  FStopCode = code;
  // The service never counts as down here: old contexts fail with the given code, while a new one
  // can be made at once.
  ++FServiceRun;
  Changed();
}

void TFakePcscWorld::RefuseContexts(IPcscApi::TCode code) {
  std::lock_guard lock(FLock);
  // Wakes nobody, since existing contexts and their waits do not depend on it. It holds until set
  // again, and Success lifts it.
  FContextResult = code;
}

int TFakePcscWorld::Waits() {
  std::lock_guard lock(FLock);
  return FWaits;
}

int TFakePcscWorld::Connects() {
  std::lock_guard lock(FLock);
  return FConnects;
}

int TFakePcscWorld::Contexts() {
  std::lock_guard lock(FLock);
  return FContexts;
}

// Lets a test make sure that a client is asleep before it changes the world or cancels.
bool TFakePcscWorld::Waiting() {
  std::lock_guard lock(FLock);
  return FWaiting > 0;
}

}  // namespace mervane::test
