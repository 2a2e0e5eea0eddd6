#pragma once

#include <cstdint>

namespace mervane {

// Rates that termios has no constant for (14400, 56000, 128000, 256000 ...):
// set and read through the system's arbitrary-rate interface where it has one.
// Set answers 0 or errno; Get answers 0 when the device runs at no such rate.
int SetCustomBaudRate(int fd, std::uint32_t rate);
std::uint32_t GetCustomBaudRate(int fd);

}  // namespace mervane
