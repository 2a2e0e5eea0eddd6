/*
 * Checks the life of a worker thread and its calls into the main thread. A lambda serves as the
 * body, and the handle taken from the thread tells when it has ended. The test's own thread is the
 * main thread, so a worker blocked in SafeSynchronize goes on only while the test pumps.
 */
#include "threads/worker_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "tests/support/test_main_thread.h"
#include "threads/main_thread.h"

namespace mervane {
namespace {

using test::PumpUntil;

// A worker whose body is a lambda; tells whether it is still alive.
class TLambdaThread : public TWorkerThread {
 public:
  TLambdaThread(std::function<void(TLambdaThread&)> body, std::shared_ptr<std::atomic<bool>> alive)
      : FBody(std::move(body)), FAlive(std::move(alive)) {
    FAlive->store(true);
  }
  // The flag is shared with the test, which can read it after the thread object is gone.
  ~TLambdaThread() override { FAlive->store(false); }

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TLambdaThread&)> FBody;
  std::shared_ptr<std::atomic<bool>> FAlive;
};

TEST(WorkerThread, SafeSynchronizeRunsOnTheMainThreadAndWaits) {
  auto alive = std::make_shared<std::atomic<bool>>();
  std::atomic<bool> ranOnMain{false}, returnedAfterRun{false};
  std::atomic<int> steps{0};
  auto thread = std::make_shared<TLambdaThread>(
      [&](TLambdaThread& self) {
        self.SafeSynchronize([&] {
          ranOnMain = MainThread()->IsMainThread();
          // Set inside the synchronized call and read by the worker after it; the worker sees 1
          // only if SafeSynchronize waited for the call to finish.
          steps = 1;
        });
        returnedAfterRun = steps.load() == 1;
      },
      alive);
  auto done = thread->Handle();
  thread->Start();
  // Nothing pumps during this wait, so the worker's call cannot run yet and the handle must stay
  // unfinished.
  EXPECT_FALSE(done->Wait(50)) << "the worker must wait for the main thread";
  ASSERT_TRUE(PumpUntil([&] { return done->Finished(); }));
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(returnedAfterRun);
}

TEST(WorkerThread, ExceptionOnTheMainThreadReachesTheWorker) {
  auto alive = std::make_shared<std::atomic<bool>>();
  std::string caught;
  auto thread = std::make_shared<TLambdaThread>(
      [&](TLambdaThread& self) {
        try {
          // The exception has to cross from the main thread to the waiting worker with its type
          // and text kept.
          self.SafeSynchronize([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      alive);
  auto done = thread->Handle();
  thread->Start();
  ASSERT_TRUE(PumpUntil([&] { return done->Finished(); }));
  EXPECT_EQ(caught, "handler failed");
}

TEST(WorkerThread, SafeSynchronizeOnTheMainThreadRunsAtOnce) {
  auto alive = std::make_shared<std::atomic<bool>>();
  auto thread = std::make_shared<TLambdaThread>([](TLambdaThread&) {}, alive);
  bool ran = false;
  // The thread was never started and nobody pumps. Queueing the call and waiting for it here would
  // block forever, so it must run directly.
  thread->SafeSynchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(WorkerThread, FreesItselfWhenItEndsAndItsHandleOutlivesIt) {
  auto alive = std::make_shared<std::atomic<bool>>();
  std::atomic<bool> go{false};
  std::shared_ptr<TThreadDone> done;
  std::weak_ptr<TLambdaThread> weak;
  {
    auto thread = std::make_shared<TLambdaThread>(
        [&](TLambdaThread&) {
          while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        alive);
    done = thread->Handle();
    weak = thread;
    // The test's only strong reference ends with this block while the body still loops on go.
    thread->Start();
  }
  EXPECT_TRUE(alive->load()) << "a running thread keeps itself alive";
  go = true;
  // Once Wait succeeds, the object must already be destroyed, as the next two checks read its
  // state without any further waiting.
  ASSERT_TRUE(done->Wait(5000));
  EXPECT_FALSE(alive->load());
  EXPECT_TRUE(weak.expired());
}

TEST(WorkerThread, TerminateIsSeenByTheBodyAndAnEscapingExceptionIsKept) {
  auto alive = std::make_shared<std::atomic<bool>>();
  auto thread = std::make_shared<TLambdaThread>(
      [](TLambdaThread& self) {
        while (!self.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Leaves the body by an exception, which must be stored for FatalException and not end the
        // program.
        throw std::runtime_error("body ended");
      },
      alive);
  thread->Start();
  thread->Start();  // a second start does nothing
  thread->Terminate();
  ASSERT_TRUE(thread->Handle()->Wait(5000));
  ASSERT_TRUE(thread->FatalException());
  EXPECT_THROW(std::rethrow_exception(thread->FatalException()), std::runtime_error);
}

}  // namespace
}  // namespace mervane
