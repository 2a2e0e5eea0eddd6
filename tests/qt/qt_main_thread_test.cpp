#include "ui/qt/qt_main_thread.h"

#include <gtest/gtest.h>

#include "tests/qt/qt_application.h"

#include <QCoreApplication>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace mervane {
namespace {

class QtMainThread : public testing::Test {
 protected:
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

}  // namespace
}  // namespace mervane
