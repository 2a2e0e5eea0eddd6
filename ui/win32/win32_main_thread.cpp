/*
 * Carries work from other threads to the thread that made the object, and runs timers there, both
 * through one message-only window. Queue stores an item under FLock and posts a wake-up;
 * WindowProc answers it with RunQueued, which empties the queue in order. Timer ticks reach the
 * same WindowProc and are looked up by id in a TTimers block shared with the timer objects.
 * Shutdown closes the queue for good and fails the calls still waiting in it.
 */
#include "ui/win32/win32_main_thread.h"

#include <stdexcept>

namespace mervane {

namespace {
constexpr UINT WM_APP_RUN_QUEUED = WM_APP + 0x10;
constexpr wchar_t WindowClassName[] = L"MervaneMainThreadDispatcher";
}  // namespace

class TWin32MainThread::TWin32Timer : public IMainThreadTimer {
 public:
  TWin32Timer(std::shared_ptr<TTimers> timers, UINT_PTR id) : FTimers(std::move(timers)), FId(id) {}
  ~TWin32Timer() override {
    // Window is null once the dispatcher is destroyed, and its destructor has by then killed the
    // timers itself.
    if (FTimers->Window) KillTimer(FTimers->Window, FId);
    FTimers->Items.erase(FId);
  }

 private:
  std::shared_ptr<TTimers> FTimers;
  UINT_PTR FId;
};

TWin32MainThread::TWin32MainThread() : FOwner(GetCurrentThreadId()) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = WindowClassName;
  RegisterClassExW(&windowClass);  // fails harmlessly when already registered
  FWindow = CreateWindowExW(0, WindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                            nullptr);
  if (!FWindow)
    throw std::runtime_error("Could not create the main thread's message window (error " +
                             std::to_string(GetLastError()) + ")");
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  FTimers->Window = FWindow;
}

TWin32MainThread::~TWin32MainThread() {
  Shutdown();
  if (FWindow) {
    for (const auto& [id, onTimer] : FTimers->Items) KillTimer(FWindow, id);
    // Timer objects may still hold the shared block; null tells their destructors not to touch the
    // window.
    FTimers->Window = nullptr;
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
  }
}

bool TWin32MainThread::IsMainThread() const {
  return GetCurrentThreadId() == FOwner;
}

void TWin32MainThread::Queue(TQueued item) {
  std::lock_guard<std::mutex> guard(FLock);
  // Tested under the lock that Shutdown takes to empty the queue, so an item is either refused
  // here or handed to Shutdown, and no caller is left waiting between the two.
  if (FShutdown) {
    if (item.Call) throw std::runtime_error("The program's main thread has ended its message loop");
    return;  // a posted call is dropped
  }
  FQueue.push_back(std::move(item));
  // One wake-up message at a time is enough: it runs everything queued.
  // When posting fails, the next call (or ProcessPendingEvents) tries again.
  if (!FWakePosted) FWakePosted = PostMessageW(FWindow, WM_APP_RUN_QUEUED, 0, 0) != 0;
}

void TWin32MainThread::RunOnMain(const std::function<void()>& method) {
  // Queuing from the main thread would make it wait for a call that only it can run.
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TMainThreadCall>(method);
  Queue({call, nullptr});
  call->Wait();
}

void TWin32MainThread::Post(std::function<void()> method) {
  Queue({nullptr, std::move(method)});
}

std::unique_ptr<IMainThreadTimer> TWin32MainThread::StartTimer(std::chrono::milliseconds interval,
                                                               std::function<void()> onTimer) {
  // Ids start at 1 and are not reused, so a late tick of a stopped timer cannot reach a newer one.
  UINT_PTR id = FTimers->Next++;
  FTimers->Items[id] = std::make_shared<std::function<void()>>(std::move(onTimer));
  if (!SetTimer(FWindow, id, static_cast<UINT>(interval.count()), nullptr)) {
    FTimers->Items.erase(id);
    throw std::runtime_error("Could not start a timer of the main thread (error " +
                             std::to_string(GetLastError()) + ")");
  }
  return std::make_unique<TWin32Timer>(FTimers, id);
}

void TWin32MainThread::RunTimer(UINT_PTR id) {
  auto found = FTimers->Items.find(id);
  // A WM_TIMER already in the message queue survives KillTimer; its id is then no longer listed.
  if (found == FTimers->Items.end()) return;
  std::shared_ptr<std::function<void()>> onTimer = found->second;  // the tick may stop it
  (*onTimer)();
}

void TWin32MainThread::RunQueued() {
  for (;;) {
    TQueued item;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FQueue.empty()) return;
      item = std::move(FQueue.front());
      // Taken out before it runs, and run without the lock: the call may queue more work or open a
      // modal loop that enters RunQueued again and goes on with the next item.
      FQueue.pop_front();
    }
    if (item.Call)
      item.Call->Run();
    else
      item.Method();
  }
}

void TWin32MainThread::ProcessPendingEvents() {
  if (IsMainThread()) RunQueued();
}

void TWin32MainThread::Shutdown() {
  std::deque<TQueued> abandoned;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FShutdown = true;
    // A repeated Shutdown, as from the destructor, finds the queue empty and does nothing more.
    abandoned.swap(FQueue);
  }
  for (auto& item : abandoned)
    if (item.Call)
      item.Call->Finish(std::make_exception_ptr(
          std::runtime_error("The program's main thread has ended its message loop")));
}

LRESULT CALLBACK TWin32MainThread::WindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_APP_RUN_QUEUED) {
    auto* self = reinterpret_cast<TWin32MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      {
        std::lock_guard<std::mutex> guard(self->FLock);
        // Cleared before the queue is run: an item added after RunQueued saw it empty then posts
        // its own wake-up instead of relying on this one.
        self->FWakePosted = false;
      }
      self->RunQueued();
    }
    return 0;
  }
  if (message == WM_TIMER) {
    auto* self = reinterpret_cast<TWin32MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) self->RunTimer(wParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace mervane
