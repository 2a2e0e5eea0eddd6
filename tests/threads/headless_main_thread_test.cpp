/*
 * Checks the event loop that serves as main thread without a window system: posted calls,
 * repeating timers and leaving Run. Each test has its own loop and drives it from the test's
 * thread, so nothing runs between pumps.
 */
#include "threads/headless_main_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace mervane {
namespace {

using namespace std::chrono_literals;

// Runs the loop's calls and ticks for span.
void Pump(THeadlessMainThread& main, std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) main.ProcessEventsFor(10ms);
}

TEST(HeadlessMainThread, PostedCallsRunInOrderWithoutTheCallerWaiting) {
  THeadlessMainThread main;
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) main.Post([&ran, i] { ran.push_back(i); });
  });
  worker.join();  // returned before anything ran
  EXPECT_TRUE(ran.empty());
  main.ProcessPendingEvents();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

TEST(HeadlessMainThread, TimersTickUntilDestroyedAlsoFromTheirOwnTick) {
  THeadlessMainThread main;
  int ticks = 0, selfStopped = 0;
  auto timer = main.StartTimer(20ms, [&] { ++ticks; });
  std::unique_ptr<IMainThreadTimer> once;
  // The tick destroys the timer that is calling it, which the loop must survive without a second
  // tick. The handle is declared first so that the lambda can refer to it.
  once = main.StartTimer(10ms, [&] {
    ++selfStopped;
    once.reset();
  });
  Pump(main, 200ms);
  // 200 ms at 20 ms gives about 10 ticks; the low bound leaves room for a busy machine.
  EXPECT_GE(ticks, 4);
  EXPECT_LE(ticks, 11);
  EXPECT_EQ(selfStopped, 1);
  timer.reset();
  int before = ticks;
  Pump(main, 100ms);
  EXPECT_EQ(ticks, before);
}

TEST(HeadlessMainThread, RunWakesForATimerAndQuitEndsIt) {
  THeadlessMainThread main;
  int ticks = 0;
  auto timer = main.StartTimer(10ms, [&] {
    if (++ticks == 3) main.Quit();
  });
  auto started = std::chrono::steady_clock::now();
  main.Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace mervane
