#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mervane {

// The thread handle of a worker: signalled once the body has returned and the
// thread has let go of its own reference. It outlives the thread object, so an
// owner may wait on it after the object has freed itself.
class TThreadDone {
 public:
  // Waits up to ms milliseconds; true when the thread has ended.
  bool Wait(std::uint32_t ms);
  // Waits on the main thread, running its pending events meanwhile: the thread
  // may be handing an event over right now and cannot end before it is run.
  // Without a limit, waits until the thread has ended.
  bool WaitServingMainThread(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  bool Finished();
  void Signal();

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FFinished = false;
};

// Base of every worker thread: created suspended with a 4 MiB stack, started
// explicitly, stopped cooperatively through Terminated. The object must be
// owned by a std::shared_ptr: the running thread holds one reference of its
// own until its body returns, so a thread whose owners let go frees itself
// when it ends and nothing can reach it after that.
class TWorkerThread : public std::enable_shared_from_this<TWorkerThread> {
 public:
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  TWorkerThread();
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Starts the suspended thread. Only the first call starts it.
  void Start();
  bool Started() const { return FStarted.load(); }

  // Asks the body to end; it polls Terminated.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }

  // The completion handle; valid from construction on.
  std::shared_ptr<TThreadDone> Handle() const { return FDone; }

  // The exception that ended the body, if one did.
  std::exception_ptr FatalException() const;

  // Runs method on the main thread and returns after it has run; at once when
  // called on the main thread. An exception raised there reaches the caller.
  void SafeSynchronize(const std::function<void()>& method);

 protected:
  virtual void Execute() = 0;
  void SetFatal(std::exception_ptr failure);

 private:
  static void Run(std::shared_ptr<TWorkerThread> self, const std::shared_ptr<TThreadDone>& done);

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::shared_ptr<TThreadDone> FDone;
  mutable std::mutex FFatalLock;
  std::exception_ptr FFatal;
};

}  // namespace mervane
