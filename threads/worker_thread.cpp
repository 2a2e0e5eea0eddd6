/*
 * Runs a worker's Execute on a detached thread and reports its end through a separate TThreadDone.
 * The running thread owns a reference to the worker, stores an escaping exception in it, drops the
 * reference and only then signals. Waiters therefore need just the handle, not the worker.
 */
#include "threads/worker_thread.h"

#include <chrono>
#include <utility>

#include "threads/main_thread.h"
#include "threads/os_thread.h"

namespace mervane {

bool TThreadDone::Wait(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(FLock);
  return FCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FFinished; });
}

bool TThreadDone::WaitServingMainThread(std::optional<std::chrono::milliseconds> limit) {
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<IMainThread> main = MainThread();
  for (;;) {
    main->ProcessPendingEvents();
    if (Wait(2)) return true;
    // Tested only after a round of events and a 2 ms wait, so even a zero limit serves the main
    // thread once.
    if (limit && std::chrono::steady_clock::now() - start >= *limit) return false;
  }
}

bool TThreadDone::Finished() {
  std::lock_guard<std::mutex> guard(FLock);
  return FFinished;
}

void TThreadDone::Signal() {
  std::lock_guard<std::mutex> guard(FLock);
  FFinished = true;
  FCond.notify_all();
}

TWorkerThread::TWorkerThread() : FDone(std::make_shared<TThreadDone>()) {}

TWorkerThread::~TWorkerThread() = default;

void TWorkerThread::Start() {
  // The atomic exchange lets one caller through, even when several threads call Start together.
  if (FStarted.exchange(true)) return;
  std::shared_ptr<TWorkerThread> self = shared_from_this();
  std::shared_ptr<TThreadDone> done = FDone;
  // Moving self out of the closure leaves Run's parameter as the reference that its reset gives
  // up.
  StartOsThread([self = std::move(self), done]() mutable { Run(std::move(self), done); },
                StackSize);
}

void TWorkerThread::Run(std::shared_ptr<TWorkerThread> self,
                        const std::shared_ptr<TThreadDone>& done) {
  try {
    self->Execute();
  } catch (...) {
    self->SetFatal(std::current_exception());
  }
  self.reset();  // the object frees itself here unless an owner still holds it
  done->Signal();
}

void TWorkerThread::SetFatal(std::exception_ptr failure) {
  std::lock_guard<std::mutex> guard(FFatalLock);
  FFatal = std::move(failure);
}

std::exception_ptr TWorkerThread::FatalException() const {
  std::lock_guard<std::mutex> guard(FFatalLock);
  return FFatal;
}

void TWorkerThread::SafeSynchronize(const std::function<void()>& method) {
  MainThread()->RunOnMain(method);
}

}  // namespace mervane
