#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "threads/main_thread.h"
#include "threads/main_thread_call.h"

namespace mervane {

// The main thread of a Win32 run: worker threads queue calls and wake the
// thread's message loop (any loop: the main one, a modal window's, a popup
// menu's) with one message to a hidden message-only window; the caller waits
// until the call has run there. An exception raised by the call is rethrown to
// the caller. Once Shutdown has run, queued and later calls fail in the
// waiting thread instead of hanging it.
class TWin32MainThread : public IMainThread {
 public:
  // Create on the thread that runs the message loop.
  TWin32MainThread();
  ~TWin32MainThread() override;
  TWin32MainThread(const TWin32MainThread&) = delete;
  TWin32MainThread& operator=(const TWin32MainThread&) = delete;

  void RunOnMain(const std::function<void()>& method) override;
  void Post(std::function<void()> method) override;
  // WM_TIMER of the message window; the ticks come from any message loop.
  std::unique_ptr<IMainThreadTimer> StartTimer(std::chrono::milliseconds interval,
                                               std::function<void()> onTimer) override;
  void ProcessPendingEvents() override;
  bool IsMainThread() const override;

  // Main thread, before the message loop goes away.
  void Shutdown();

 private:
  // A blocking call (Call) or a posted one (Method).
  struct TQueued {
    std::shared_ptr<TMainThreadCall> Call;
    std::function<void()> Method;
  };
  // Main thread only; shared with the timer objects, which may outlive the window.
  struct TTimers {
    HWND Window = nullptr;
    UINT_PTR Next = 1;
    std::map<UINT_PTR, std::shared_ptr<std::function<void()>>> Items;
  };
  class TWin32Timer;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Queue(TQueued item);
  void RunQueued();
  void RunTimer(UINT_PTR id);

  const DWORD FOwner;
  HWND FWindow = nullptr;
  std::mutex FLock;
  std::deque<TQueued> FQueue;
  std::shared_ptr<TTimers> FTimers = std::make_shared<TTimers>();
  bool FWakePosted = false;
  bool FShutdown = false;
};

}  // namespace mervane
