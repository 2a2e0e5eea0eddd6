/*
 * Carries work from other threads to the loop thread and events from the loop to the main thread.
 * Messages go through a locked inbox followed by a wake-up, while events raised on the loop
 * collect in FGathered without a lock until PostGathered moves them to the outbox.
 */
#include "websocket/loop_link.h"

#include "threads/main_thread.h"

namespace mervane {

TLoopLink::TLoopLink() : FWaiter(std::make_unique<socket_system::TSocketWaiter>()) {}

TLoopLink::~TLoopLink() = default;

void TLoopLink::Wake() {
  // The exchange lets only one caller wake the waiter until TakeWake clears the flag. The loop
  // must clear it before emptying the inbox, or a message handed in between could be left without
  // a wake-up.
  if (!FWakePending.exchange(true)) FWaiter->Wake();
}

void TLoopLink::Hand(TLoopMessage message) {
  {
    std::lock_guard<std::mutex> guard(FInboxLock);
    FInbox.push_back(std::move(message));
  }
  Wake();
}

void TLoopLink::TakeInbox(std::vector<TLoopMessage>& taken) {
  taken.clear();
  std::lock_guard<std::mutex> guard(FInboxLock);
  // Swapping keeps the lock short and lets the two vectors reuse their memory.
  taken.swap(FInbox);
}

void TLoopLink::Deliver(std::function<void()> event) {
  if (OnLoop()) {
    FGathered.push_back(std::move(event));
    return;
  }
  std::shared_ptr<IMainThread> main = MainThread();
  if (main->IsMainThread())
    event();
  else
    main->Post(std::move(event));
}

void TLoopLink::PostGathered() {
  if (FGathered.empty()) return;
  bool onItsWay = false;
  {
    std::lock_guard<std::mutex> guard(FOutbox->Lock);
    // Events still in the outbox mean that its posted task has not collected them yet, so adding
    // to them is enough.
    onItsWay = !FOutbox->Events.empty();
    if (!onItsWay) {
      FOutbox->Events.swap(FGathered);
    } else {
      for (auto& event : FGathered) FOutbox->Events.push_back(std::move(event));
    }
  }
  FGathered.clear();
  if (onItsWay) return;
  try {
    PostOutbox();
  } catch (...) {
    // Not posted (no memory): the events go, as they would have with it.
    std::lock_guard<std::mutex> guard(FOutbox->Lock);
    FOutbox->Events.clear();
    throw;
  }
}

void TLoopLink::PostOutbox() {
  // The task holds its own reference to the outbox, so it can still run after the TLoopLink is
  // gone.
  MainThread()->Post([outbox = FOutbox] {
    std::vector<std::function<void()>> events;
    {
      std::lock_guard<std::mutex> guard(outbox->Lock);
      events.swap(outbox->Events);
    }
    // Run with the lock free: a handler may make the loop post again.
    for (const auto& event : events) event();
  });
}

}  // namespace mervane
