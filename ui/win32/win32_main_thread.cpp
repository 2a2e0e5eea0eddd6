#include "ui/win32/win32_main_thread.h"

#include <stdexcept>

namespace mervane {

namespace {
constexpr UINT WM_APP_RUN_QUEUED = WM_APP + 0x10;
constexpr wchar_t WindowClassName[] = L"MervaneMainThreadDispatcher";
}  // namespace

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
}

TWin32MainThread::~TWin32MainThread() {
  Shutdown();
  if (FWindow) {
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
  }
}

bool TWin32MainThread::IsMainThread() const {
  return GetCurrentThreadId() == FOwner;
}

void TWin32MainThread::RunOnMain(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TMainThreadCall>(method);
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FShutdown) throw std::runtime_error("The program's main thread has ended its message loop");
    FQueue.push_back(call);
    // One wake-up message at a time is enough: it runs everything queued.
    // When posting fails, the next call (or ProcessPendingEvents) tries again.
    if (!FWakePosted) FWakePosted = PostMessageW(FWindow, WM_APP_RUN_QUEUED, 0, 0) != 0;
  }
  call->Wait();
}

void TWin32MainThread::RunQueued() {
  for (;;) {
    std::shared_ptr<TMainThreadCall> call;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FQueue.empty()) return;
      call = std::move(FQueue.front());
      FQueue.pop_front();
    }
    call->Run();
  }
}

void TWin32MainThread::ProcessPendingEvents() {
  if (IsMainThread()) RunQueued();
}

void TWin32MainThread::Shutdown() {
  std::deque<std::shared_ptr<TMainThreadCall>> abandoned;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FShutdown = true;
    abandoned.swap(FQueue);
  }
  for (auto& call : abandoned)
    call->Finish(std::make_exception_ptr(
        std::runtime_error("The program's main thread has ended its message loop")));
}

LRESULT CALLBACK TWin32MainThread::WindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_APP_RUN_QUEUED) {
    auto* self = reinterpret_cast<TWin32MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      {
        std::lock_guard<std::mutex> guard(self->FLock);
        self->FWakePosted = false;
      }
      self->RunQueued();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace mervane
