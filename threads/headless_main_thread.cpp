/*
 * Runs posted calls and timer ticks on the thread that constructed the object. One mutex guards
 * the queue, the timer table and the quit flag; other threads add work under it and wake the loop
 * through FWake. RunQueued and RunDueTimers expect that mutex locked, release it around each
 * callback and return with it locked again, so a callback may post, start or stop timers, or pump
 * events itself. Each round empties the queue before it looks at the timers.
 */
#include "threads/headless_main_thread.h"

#include <algorithm>
#include <vector>

#include "threads/main_thread_call.h"

namespace mervane {

// Holds the mutex by shared ownership and the table only weakly: destroying a timer after the loop
// object finds no table and erases nothing, yet still has a valid mutex to lock.
class THeadlessMainThread::THeadlessTimer : public IMainThreadTimer {
 public:
  THeadlessTimer(std::shared_ptr<std::mutex> lock, std::weak_ptr<TTimers> timers, std::uint64_t id)
      : FLock(std::move(lock)), FTimers(std::move(timers)), FId(id) {}
  ~THeadlessTimer() override {
    std::lock_guard<std::mutex> guard(*FLock);
    if (auto timers = FTimers.lock()) timers->Items.erase(FId);
  }

 private:
  std::shared_ptr<std::mutex> FLock;
  std::weak_ptr<TTimers> FTimers;
  std::uint64_t FId;
};

THeadlessMainThread::THeadlessMainThread()
    : FOwner(std::this_thread::get_id()), FTimers(std::make_shared<TTimers>()) {}

bool THeadlessMainThread::IsMainThread() const {
  return std::this_thread::get_id() == FOwner;
}

void THeadlessMainThread::RunOnMain(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  // The record is shared by the queue entry and the waiting worker, so it survives whichever lets
  // go first. It keeps only a reference to method, which stays valid because Wait does not return
  // before the call is finished.
  auto call = std::make_shared<TMainThreadCall>(method);
  Post([call] { call->Run(); });
  call->Wait();
}

void THeadlessMainThread::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> guard(*FLock);
  // The main thread empties the whole queue before it waits again: only the
  // first call of a batch needs to wake it.
  const bool wasEmpty = FQueue.empty();
  FQueue.push_back(std::move(call));
  if (wasEmpty) FWake.notify_all();
}

std::unique_ptr<IMainThreadTimer> THeadlessMainThread::StartTimer(
    std::chrono::milliseconds interval, std::function<void()> onTimer) {
  std::lock_guard<std::mutex> guard(*FLock);
  std::uint64_t id = FTimers->Next++;
  FTimers->Items[id] = {TClock::now() + interval, interval,
                        std::make_shared<std::function<void()>>(std::move(onTimer))};
  FWake.notify_all();
  return std::make_unique<THeadlessTimer>(FLock, FTimers, id);
}

bool THeadlessMainThread::RunQueued(std::unique_lock<std::mutex>& lock) {
  bool ran = false;
  while (!FQueue.empty()) {
    // Taken out of the queue before it runs, so a call that pumps events again goes on with the
    // next entry instead of repeating itself.
    auto call = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    call();
    ran = true;
    lock.lock();
  }
  return ran;
}

bool THeadlessMainThread::RunDueTimers(std::unique_lock<std::mutex>& lock) {
  bool ran = false;
  const TClock::time_point now = TClock::now();
  // One tick per due timer; a tick may stop or start timers.
  std::vector<std::uint64_t> due;
  // Only ids are collected, since ticks run unlocked and may erase entries, which would invalidate
  // a map iterator.
  for (const auto& [id, timer] : FTimers->Items)
    if (timer.Due <= now) due.push_back(id);
  for (std::uint64_t id : due) {
    auto found = FTimers->Items.find(id);
    if (found == FTimers->Items.end()) continue;  // stopped by an earlier tick
    // Counted from now, so missed ticks are not made up: a 100 ms timer due at 1000 and reached at
    // 1350 ticks once and is next due at 1450. Set before the tick, so pumping inside it does not
    // start the same tick over.
    found->second.Due = now + found->second.Interval;
    // Keeps the function alive while it runs, even if the tick destroys its own timer.
    std::shared_ptr<std::function<void()>> onTimer = found->second.OnTimer;
    lock.unlock();
    (*onTimer)();
    ran = true;
    lock.lock();
  }
  return ran;
}

THeadlessMainThread::TClock::time_point THeadlessMainThread::NextDue() const {
  TClock::time_point next = TClock::time_point::max();
  for (const auto& [id, timer] : FTimers->Items)
    if (timer.Due < next) next = timer.Due;
  return next;
}

void THeadlessMainThread::ProcessPendingEvents() {
  std::unique_lock<std::mutex> lock(*FLock);
  RunQueued(lock);
  RunDueTimers(lock);
}

bool THeadlessMainThread::ProcessEventsFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(*FLock);
  const TClock::time_point until = TClock::now() + timeout;
  FWake.wait_until(lock, std::min(until, NextDue()), [&] { return !FQueue.empty(); });
  bool ran = RunQueued(lock);
  // RunDueTimers stands first in the ||, so due timers run even when a queued call already has.
  return RunDueTimers(lock) || ran;
}

void THeadlessMainThread::Run() {
  std::unique_lock<std::mutex> lock(*FLock);
  while (!FQuit) {
    TClock::time_point next = NextDue();
    if (next == TClock::time_point::max())
      FWake.wait(lock, [&] { return FQuit || !FQueue.empty(); });
    else
      FWake.wait_until(lock, next, [&] { return FQuit || !FQueue.empty(); });
    RunQueued(lock);
    if (!FQuit) RunDueTimers(lock);
  }
  // Reset so that a later Run does not end at once.
  FQuit = false;
}

void THeadlessMainThread::Quit() {
  std::lock_guard<std::mutex> guard(*FLock);
  FQuit = true;
  FWake.notify_all();
}

}  // namespace mervane
