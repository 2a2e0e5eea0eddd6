#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace mervane {

// One blocking call from a worker to the main thread, shared by the message
// loops: the main thread runs it (or gives it up), the worker waits for that
// and gets back the exception the call raised.
class TMainThreadCall {
 public:
  // method must outlive the call; the waiting worker guarantees that.
  explicit TMainThreadCall(const std::function<void()>& method) : FMethod(method) {}

  // On the main thread: runs the method and finishes the call with its outcome.
  void Run();
  // Finishes the call without running it (the loop has ended); the first
  // finish wins.
  void Finish(std::exception_ptr error);
  // On the worker: waits until the call is finished and rethrows its error.
  void Wait();

 private:
  const std::function<void()>& FMethod;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  std::exception_ptr FError;
};

}  // namespace mervane
