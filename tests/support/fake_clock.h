#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "threads/main_thread.h"

namespace mervane::test {

// A clock whose time moves only when the test steps it: timers started on it
// fire, in order, for every interval that a step passes.
class TFakeClock {
 public:
  using ms = std::chrono::milliseconds;

  std::unique_ptr<IMainThreadTimer> StartTimer(ms interval, std::function<void()> onTick) {
    auto timer = std::make_shared<TTimer>(TTimer{FNow + interval, interval, std::move(onTick)});
    FTimers.push_back(timer);
    return std::make_unique<THandle>(timer);
  }

  // The clock as a keeper or a window takes it.
  auto Clock() {
    return [this](ms interval, std::function<void()> onTick) {
      return StartTimer(interval, std::move(onTick));
    };
  }

  // Moves time on by step, firing what falls due on the way.
  void Advance(ms step) {
    const ms end = FNow + step;
    for (;;) {
      std::shared_ptr<TTimer> next;
      for (const auto& timer : FTimers)
        if (timer->Live && timer->Due <= end && (!next || timer->Due < next->Due)) next = timer;
      if (!next) break;
      FNow = next->Due;
      next->Due += next->Interval;
      next->OnTick();  // may stop this or any timer, or start new ones
    }
    FNow = end;
    std::erase_if(FTimers, [](const auto& timer) { return !timer->Live; });
  }

  // Timers that are running.
  std::size_t Running() const {
    std::size_t count = 0;
    for (const auto& timer : FTimers) count += timer->Live;
    return count;
  }

 private:
  struct TTimer {
    ms Due;
    ms Interval;
    std::function<void()> OnTick;
    bool Live = true;
  };
  struct THandle : IMainThreadTimer {
    explicit THandle(std::shared_ptr<TTimer> timer) : Timer(std::move(timer)) {}
    ~THandle() override { Timer->Live = false; }
    std::shared_ptr<TTimer> Timer;
  };

  ms FNow{0};
  std::vector<std::shared_ptr<TTimer>> FTimers;
};

}  // namespace mervane::test
