#include "net/headless_main_thread.h"

#include <exception>
#include <memory>

namespace mervane {

namespace {
// One blocking call: the worker waits on it until the main thread has run it.
struct TPendingCall {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;
};
}  // namespace

THeadlessMainThread::THeadlessMainThread() : FOwner(std::this_thread::get_id()) {}

bool THeadlessMainThread::IsMainThread() const {
  return std::this_thread::get_id() == FOwner;
}

void THeadlessMainThread::RunOnMain(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto pending = std::make_shared<TPendingCall>();
  Post([pending, &method] {
    std::exception_ptr error;
    try {
      method();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(pending->Lock);
    pending->Error = std::move(error);
    pending->Finished = true;
    pending->Done.notify_all();
  });
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(pending->Lock);
    pending->Done.wait(lock, [&] { return pending->Finished; });
    // Take the only reference: the exception object then lives and dies on
    // this thread, whoever frees the call record.
    error = std::move(pending->Error);
  }
  if (error) std::rethrow_exception(error);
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
  FQuit = false;
}

void THeadlessMainThread::Quit() {
  std::lock_guard<std::mutex> guard(FLock);
  FQuit = true;
  FWake.notify_all();
}

}  // namespace mervane
