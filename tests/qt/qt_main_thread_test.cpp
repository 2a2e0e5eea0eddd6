/*
 * Checks how TQtMainThread passes calls from worker threads to the thread that runs the Qt loop.
 * The test's thread plays the main thread: LoopUntil pumps events until an atomic flag is set, and
 * a call queued by a worker runs only during that pumping. The shutdown test leaves the loop
 * unpumped on purpose, so that its worker stays waiting. Plain locals written by a worker are read
 * after its join.
 */
#include "ui/qt/qt_main_thread.h"

#include <gtest/gtest.h>

#include "tests/qt/qt_application.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mervane {
namespace {

class QtMainThread : public testing::Test {
 protected:
  // Runs once before the first test of the suite, since events can be processed only when an
  // application object exists.
  static void SetUpTestSuite() { test::EnsureQtApplication(); }
  // Runs the Qt loop until done.
  static void LoopUntil(const std::atomic<bool>& done) {
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
};

TEST_F(QtMainThread, WorkersRunCallsOnTheLoopAndGetItsExceptionsBack) {
  TQtMainThread main;
  std::atomic<bool> done{false};
  bool ranOnMain = false;
  std::string error;
  std::thread worker([&] {
    main.RunOnMain([&] { ranOnMain = main.IsMainThread(); });
    try {
      main.RunOnMain([] { throw std::runtime_error("Could not open device /dev/ttyUSB0"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    // Set after the last RunOnMain, because LoopUntil stops pumping once it is true and a call
    // still queued then would leave the worker waiting.
    done = true;
  });
  LoopUntil(done);
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(error, "Could not open device /dev/ttyUSB0");

  int calls = 0;
  main.RunOnMain([&] { ++calls; });  // on the main thread: at once
  EXPECT_EQ(calls, 1);
}

TEST_F(QtMainThread, AfterShutdownWaitingWorkersAreLetGo) {
  TQtMainThread main;
  std::atomic<bool> queued{false}, done{false};
  std::string error;
  std::thread worker([&] {
    try {
      queued = true;
      main.RunOnMain([] {});  // queued, never run: the loop ends first
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    done = true;
  });
  while (!queued.load()) std::this_thread::yield();
  // The flag is set just before RunOnMain, so it tells only that the call is coming; the pause
  // gives it time to be queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  main.Shutdown();
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(error.empty());

  // Calls made after the loop has gone fail at once instead of hanging.
  bool failed = false;
  std::thread late([&] {
    try {
      main.RunOnMain([] {});
    } catch (const std::runtime_error&) {
      failed = true;
    }
  });
  late.join();
  EXPECT_TRUE(failed);
}

TEST_F(QtMainThread, PostedCallsAndTimerTicksRunOnTheLoop) {
  TQtMainThread main;
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) main.Post([&ran, i] { ran.push_back(i); });
  });
  worker.join();
  std::atomic<bool> done{false};
  int ticks = 0;
  // The ticks run on this thread inside LoopUntil, so ticks needs no lock. The 20 posts were
  // queued before the timer started and have run by the third tick.
  auto timer = main.StartTimer(std::chrono::milliseconds(10), [&] {
    if (++ticks == 3) done = true;
  });
  LoopUntil(done);
  EXPECT_EQ(ran.size(), 20u);
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  timer.reset();
  std::atomic<bool> later{false};
  // timer is empty after the reset, so the swap just stores the new one. Its 60 ms span six
  // periods of the old timer, which would push ticks past 3 if it still ran.
  main.StartTimer(std::chrono::milliseconds(60), [&] { later = true; }).swap(timer);
  LoopUntil(later);
  EXPECT_EQ(ticks, 3) << "a destroyed timer ticks no more";
}

}  // namespace
}  // namespace mervane
