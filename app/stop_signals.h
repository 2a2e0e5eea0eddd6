#pragma once

#include <functional>

namespace mervane {

// Makes the system's requests to stop (Ctrl+C, a service manager's stop)
// call onStop on a thread of their own instead of killing the process, so the
// program can close down in order. Call it on the main thread before any other
// thread starts; onStop must only hand the request to the main thread. A
// closed output pipe and terminal reads from the background are made harmless.
void WatchStopSignals(std::function<void()> onStop);

}  // namespace mervane
