/*
 * Holds the one main thread object that the tests share and pumps it while they wait for workers.
 * The pump goes through the same accessor, so it also works when nothing was installed before.
 */
#include "tests/support/test_main_thread.h"

namespace mervane::test {

namespace {
std::shared_ptr<THeadlessMainThread>& Instance() {
  static std::shared_ptr<THeadlessMainThread> instance;
  return instance;
}
}  // namespace

std::shared_ptr<THeadlessMainThread> TestMainThread() {
  if (!Instance()) {
    Instance() = std::make_shared<THeadlessMainThread>();
    InstallMainThread(Instance());
  }
  return Instance();
}

// Waits in slices of at most 5 ms so that done() is asked again soon: with 12 ms left they are
// about 5, 5 and 2.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    auto slice =
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5));
    TestMainThread()->ProcessEventsFor(
        std::chrono::duration_cast<std::chrono::milliseconds>(slice));
  }
  return true;
}

}  // namespace mervane::test
