#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "threads/headless_main_thread.h"

namespace mervane::test {

// The main thread of the test program (the thread that runs the tests).
std::shared_ptr<THeadlessMainThread> TestMainThread();

// Runs main-thread calls until done() is true or timeout has passed; answers
// done(). Tests that wait for worker threads pump with this, so that workers
// blocked in SafeSynchronize can go on.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace mervane::test
