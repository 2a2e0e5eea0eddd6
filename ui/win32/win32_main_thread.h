#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "net/main_thread.h"
#include "net/main_thread_call.h"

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
  void ProcessPendingEvents() override;
  bool IsMainThread() const override;

  // Main thread, before the message loop goes away.
  void Shutdown();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunQueued();

  const DWORD FOwner;
  HWND FWindow = nullptr;
  std::mutex FLock;
  std::deque<std::shared_ptr<TMainThreadCall>> FQueue;
  bool FWakePosted = false;
  bool FShutdown = false;
};

}  // namespace mervane
