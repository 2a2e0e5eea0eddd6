#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "threads/main_thread.h"

namespace mervane {

// The main thread of a run without a graphical session, and of the tests: a
// queue of calls and a set of timers that the owning thread runs in Run(),
// ProcessPendingEvents() or ProcessEventsFor().
class THeadlessMainThread : public IMainThread {
 public:
  // The constructing thread becomes the main thread.
  THeadlessMainThread();

  void RunOnMain(const std::function<void()>& method) override;
  void Post(std::function<void()> call) override;
  std::unique_ptr<IMainThreadTimer> StartTimer(std::chrono::milliseconds interval,
                                               std::function<void()> onTimer) override;
  void ProcessPendingEvents() override;
  bool IsMainThread() const override;

  // Runs queued calls and due timers until Quit() is called.
  void Run();
  // Ends Run(); callable from any thread.
  void Quit();

  // Waits up to timeout for a queued call or a due timer, then runs all that
  // are queued or due. Returns whether anything ran. Lets tests pump while
  // they wait.
  bool ProcessEventsFor(std::chrono::milliseconds timeout);

 private:
  using TClock = std::chrono::steady_clock;
  struct TTimer {
    TClock::time_point Due;
    TClock::duration Interval;
    std::shared_ptr<std::function<void()>> OnTimer;
  };
  // Shared with the timer objects, which may outlive the loop.
  struct TTimers {
    std::map<std::uint64_t, TTimer> Items;
    std::uint64_t Next = 1;
  };
  class THeadlessTimer;

  bool RunQueued(std::unique_lock<std::mutex>& lock);
  bool RunDueTimers(std::unique_lock<std::mutex>& lock);
  TClock::time_point NextDue() const;

  const std::thread::id FOwner;
  std::shared_ptr<std::mutex> FLock = std::make_shared<std::mutex>();
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
  std::shared_ptr<TTimers> FTimers;
  bool FQuit = false;
};

}  // namespace mervane
