/*
 * Keeps the process-wide main thread in a function-local static behind a mutex. MainThread hands
 * out a shared_ptr copy, so a caller's loop object outlives its replacement, and throws instead of
 * returning null.
 */
#include "threads/main_thread.h"

#include <mutex>
#include <stdexcept>

namespace mervane {

namespace {
std::mutex& InstalledLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<IMainThread>& Installed() {
  static std::shared_ptr<IMainThread> installed;
  return installed;
}
}  // namespace

std::shared_ptr<IMainThread> MainThread() {
  std::lock_guard<std::mutex> guard(InstalledLock());
  if (!Installed()) throw std::logic_error("no main-thread message loop is installed");
  return Installed();
}

void InstallMainThread(std::shared_ptr<IMainThread> mainThread) {
  std::lock_guard<std::mutex> guard(InstalledLock());
  Installed() = std::move(mainThread);
}

}  // namespace mervane
