/*
 * Runs a callable on a new detached thread: the body moves to the heap, its raw pointer passes
 * through _beginthreadex, and ThreadEntry takes it back and deletes it after the run. No handle is
 * kept, so callers cannot join the thread here.
 */
#include "threads/os_thread.h"

#include <process.h>
#include <windows.h>

#include <memory>
#include <system_error>

namespace mervane {

namespace {
unsigned __stdcall ThreadEntry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}
}  // namespace

void StartOsThread(std::function<void()> body, std::size_t stackSize) {
  auto heapBody = std::make_unique<std::function<void()>>(std::move(body));
  uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), ThreadEntry,
                                    heapBody.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // heapBody still owns the body here, so the throw frees it.
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "cannot start a thread");
  heapBody.release();  // the new thread owns it now
  // Closing the handle does not stop the thread.
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void SleepMs(unsigned ms) {
  Sleep(ms);
}

}  // namespace mervane
