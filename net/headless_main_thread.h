#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "net/main_thread.h"

namespace mervane {

// The main thread of a run without a graphical session, and of the tests: a
// queue of calls that the owning thread runs in Run() or ProcessPendingEvents().
class THeadlessMainThread : public IMainThread {
 public:
  // The constructing thread becomes the main thread.
  THeadlessMainThread();

  void RunOnMain(const std::function<void()>& method) override;
  void ProcessPendingEvents() override;
  bool IsMainThread() const override;

  // Queues a call without waiting for it (signal handlers' helpers, timers).
  void Post(std::function<void()> call);

  // Runs queued calls until Quit() is called.
  void Run();
  // Ends Run(); callable from any thread.
  void Quit();

  // Waits up to timeout for at least one queued call, then runs all that are
  // queued. Returns whether anything ran. Lets tests pump while they wait.
  bool ProcessEventsFor(std::chrono::milliseconds timeout);

 private:
  bool RunQueued(std::unique_lock<std::mutex>& lock);

  const std::thread::id FOwner;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
  bool FQuit = false;
};

}  // namespace mervane
