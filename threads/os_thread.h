#pragma once

#include <cstddef>
#include <functional>

namespace mervane {

// Starts body on a new, detached operating-system thread with a stack of
// stackSize bytes. Throws std::system_error when the system refuses.
void StartOsThread(std::function<void()> body, std::size_t stackSize);

// Suspends the calling thread for ms milliseconds.
void SleepMs(unsigned ms);

}  // namespace mervane
