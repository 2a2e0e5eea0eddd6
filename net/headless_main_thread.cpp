/*
 * Runs calls from other threads on the thread that constructed the object. Post queues a call and
 * wakes the loop; the three pumping methods empty the queue in order through RunQueued. One mutex
 * guards the queue and the quit flag.
 */
#include "net/headless_main_thread.h"

#include <memory>

#include "net/main_thread_call.h"

namespace mervane {

THeadlessMainThread::THeadlessMainThread() : FOwner(std::this_thread::get_id()) {}

bool THeadlessMainThread::IsMainThread() const {
  return std::this_thread::get_id() == FOwner;
}

void THeadlessMainThread::RunOnMain(const std::function<void()>& method) {
  // Queuing and then waiting on the main thread would block for ever, as that thread runs the
  // queue.
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TMainThreadCall>(method);
  Post([call] { call->Run(); });
  call->Wait();
}

void THeadlessMainThread::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> guard(FLock);
  FQueue.push_back(std::move(call));
  FWake.notify_all();
}

bool THeadlessMainThread::RunQueued(std::unique_lock<std::mutex>& lock) {
  bool ran = false;
  while (!FQueue.empty()) {
    auto call = std::move(FQueue.front());
    FQueue.pop_front();
    // Unlocked during the call, so that it may use Post or Quit itself; what it posts still runs
    // in this loop.
    lock.unlock();
    call();
    ran = true;
    lock.lock();
  }
  return ran;
}

void THeadlessMainThread::ProcessPendingEvents() {
  std::unique_lock<std::mutex> lock(FLock);
  RunQueued(lock);
}

bool THeadlessMainThread::ProcessEventsFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  FWake.wait_for(lock, timeout, [&] { return !FQueue.empty(); });
  return RunQueued(lock);
}

void THeadlessMainThread::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FQuit) {
    FWake.wait(lock, [&] { return FQuit || !FQueue.empty(); });
    RunQueued(lock);
  }
  // Cleared so that Run can be used again.
  FQuit = false;
}

void THeadlessMainThread::Quit() {
  std::lock_guard<std::mutex> guard(FLock);
  FQuit = true;
  FWake.notify_all();
}

}  // namespace mervane
