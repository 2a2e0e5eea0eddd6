#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace mervane {

// A repeating timer of the main thread; destroying it stops it.
class IMainThreadTimer {
 public:
  virtual ~IMainThreadTimer() = default;
};

// The program's main (UI) thread as worker threads see it: the message loop of
// whichever toolkit runs (Win32, Qt, or the plain queue of a headless run).
// Every event of the server, its connections and the serial component reaches
// the program through RunOnMain or Post.
class IMainThread {
 public:
  virtual ~IMainThread() = default;

  // Runs method on the main thread and returns after it has returned. An
  // exception that method raises is rethrown to the caller. Called on the main
  // thread itself, method runs at once.
  virtual void RunOnMain(const std::function<void()>& method) = 0;

  // Queues method for the main thread and returns at once; from any thread,
  // the main thread included (it then runs later, not inside the caller).
  // Calls run in the order they were posted; once the loop has ended they are
  // dropped. method must not raise.
  virtual void Post(std::function<void()> method) = 0;

  // Main thread: runs onTimer on the main thread every interval until the
  // returned timer is destroyed. Nothing runs and nothing is woken between
  // the ticks.
  virtual std::unique_ptr<IMainThreadTimer> StartTimer(std::chrono::milliseconds interval,
                                                       std::function<void()> onTimer) = 0;

  // Runs what is queued for the main thread now, without waiting for more.
  // The main thread calls this while it waits for a worker that may itself be
  // blocked in RunOnMain.
  virtual void ProcessPendingEvents() = 0;

  virtual bool IsMainThread() const = 0;
};

// The process's main thread. The message loop that runs installs itself before
// any worker thread starts; it stays installed until the workers are gone.
std::shared_ptr<IMainThread> MainThread();
void InstallMainThread(std::shared_ptr<IMainThread> mainThread);

}  // namespace mervane
