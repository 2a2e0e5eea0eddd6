/*
 * Starts detached threads, each handed its body through the heap, and sleeps for whole
 * milliseconds despite signals.
 */
#include "threads/os_thread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace mervane {

namespace {
void* ThreadEntry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

void StartOsThread(std::function<void()> body, std::size_t stackSize) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // On the heap because the thread may outlive this call; a failed start frees it here.
  auto heapBody = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadEntry, heapBody.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a thread");
  heapBody.release();  // the new thread owns it now
}

void SleepMs(unsigned ms) {
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal leaves the unslept time in ts, so the next round sleeps only that.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

}  // namespace mervane
