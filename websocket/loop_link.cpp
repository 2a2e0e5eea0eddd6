#include "websocket/loop_link.h"

#include "threads/main_thread.h"

namespace mervane {

TLoopLink::TLoopLink() : FWaiter(std::make_unique<socket_system::TSocketWaiter>()) {}

TLoopLink::~TLoopLink() = default;

void TLoopLink::Wake() {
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
  MainThread()->Post([events = std::move(FGathered)] {
    for (const auto& event : events) event();
  });
  FGathered.clear();
}

}  // namespace mervane
