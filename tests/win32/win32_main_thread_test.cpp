/*
 * Tests how work passes from other threads to the thread that owns the message loop. Each test
 * builds the object on its own thread, which thereby plays the main thread, and starts workers
 * that hand calls over. Those calls run only while the test's thread pumps messages or processes
 * pending events, so pumping has to come before joining a worker that waits for its call. The last
 * tests cover shutdown, posted calls and timers.
 */
#include "ui/win32/win32_main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mervane {
namespace {

// Runs the thread's message loop (as the program's does) until done is set.
void PumpMessagesUntil(const std::atomic<bool>& done) {
  const DWORD deadline = GetTickCount() + 10000;
  while (!done && GetTickCount() < deadline) {
    // Setting done wakes nobody, so the 20 ms timeout makes the loop look at it again even when no
    // message comes.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    // The queue is emptied each time, because the wait above does not return for messages an
    // earlier peek has already seen and left.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

TEST(Win32MainThread, WorkerCallsRunOnTheLoopThreadInOrderAndWaitForIt) {
  TWin32MainThread main;
  std::vector<int> ran;
  std::atomic<bool> done{false};
  std::atomic<int> wrongThread{0};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      // The vector needs no lock: the main thread appends while the worker is held here, and the
      // worker reads the size only afterwards, 1 after the call with i = 0.
      main.RunOnMain([&, i] {
        if (!main.IsMainThread()) ++wrongThread;
        ran.push_back(i);
      });
      // RunOnMain returned: the call has run.
      if (static_cast<int>(ran.size()) != i + 1) ++wrongThread;
    }
    done = true;
  });
  PumpMessagesUntil(done);
  worker.join();
  EXPECT_EQ(wrongThread, 0);
  ASSERT_EQ(ran.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_TRUE(main.IsMainThread());
}

TEST(Win32MainThread, AnExceptionOnTheMainThreadReachesTheWaitingWorker) {
  TWin32MainThread main;
  std::atomic<bool> done{false};
  std::string caught;
  std::thread worker([&] {
    try {
      // The throw happens on the pumping thread; catching it here by its type shows that type and
      // text both survive the crossing.
      main.RunOnMain([] { throw std::runtime_error("Could not open device \\\\.\\COM9"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    done = true;
  });
  PumpMessagesUntil(done);
  worker.join();
  EXPECT_EQ(caught, "Could not open device \\\\.\\COM9");
}

TEST(Win32MainThread, ProcessPendingEventsServesAWorkerWhileTheMainThreadWaitsForIt) {
  // The serial close: the main thread waits for a reader that is itself
  // blocked handing data to the main thread; no message loop runs.
  TWin32MainThread main;
  std::atomic<bool> workerDone{false};
  bool ran = false;
  std::thread worker([&] {
    main.RunOnMain([&] { ran = true; });
    workerDone = true;
  });
  const DWORD deadline = GetTickCount() + 10000;
  while (!workerDone && GetTickCount() < deadline) {
    // This call alone has to run the worker's request, since nothing here takes messages from the
    // queue.
    main.ProcessPendingEvents();
    Sleep(1);
  }
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(workerDone);
}

TEST(Win32MainThread, AfterShutdownWaitingAndLaterCallsFailInsteadOfHanging) {
  auto main = std::make_unique<TWin32MainThread>();
  std::atomic<int> failed{0};
  std::atomic<bool> queued{false};
  std::thread waiting([&] {
    queued = true;
    try {
      main->RunOnMain([] {});
    } catch (const std::runtime_error&) {
      ++failed;
    }
  });
  while (!queued) Sleep(1);
  // The flag is set just before the call, so it cannot prove that the call is queued; the pause
  // gives it time.
  Sleep(50);  // the call is queued; nobody pumps
  // Shutdown has to release the blocked worker with an exception, or the join below would never
  // return.
  main->Shutdown();
  waiting.join();
  std::thread later([&] {
    try {
      main->RunOnMain([] {});
    } catch (const std::runtime_error&) {
      ++failed;
    }
  });
  later.join();
  // One failure from the call that was already waiting, one from the call begun after shutdown.
  EXPECT_EQ(failed, 2);
  // On the main thread itself calls still run at once.
  bool ran = false;
  main->RunOnMain([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Win32MainThread, PostedCallsAndTimerTicksRunOnTheLoop) {
  TWin32MainThread main;
  std::vector<int> ran;
  std::thread worker([&] {
    // The index is copied because the loop has moved on by the time the call runs.
    for (int i = 0; i < 20; ++i) main.Post([&ran, i] { ran.push_back(i); });
  });
  // Nothing is pumped yet, so this join returns only if Post does not wait for the main thread.
  worker.join();  // returned before anything ran
  EXPECT_TRUE(ran.empty());
  std::atomic<bool> done{false};
  int ticks = 0;
  auto timer = main.StartTimer(std::chrono::milliseconds(10), [&] {
    // Ticks run on the pumping thread, so a plain counter is enough; the third one ends the
    // pumping.
    if (++ticks == 3) done = true;
  });
  PumpMessagesUntil(done);
  ASSERT_EQ(ran.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_EQ(ticks, 3);
  timer.reset();
  std::atomic<bool> later{false};
  // 60 ms leaves room for several 10 ms ticks, so a first timer still alive would push the count
  // past 3.
  auto other = main.StartTimer(std::chrono::milliseconds(60), [&] { later = true; });
  PumpMessagesUntil(later);
  EXPECT_EQ(ticks, 3) << "a destroyed timer ticks no more";
}

}  // namespace
}  // namespace mervane
