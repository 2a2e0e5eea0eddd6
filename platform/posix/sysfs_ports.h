#pragma once

#include <string>
#include <vector>

#include "app/com_ports.h"

namespace mervane {

// The serial ports of a Linux system whose sysfs and device folders stand
// under root ("/" for the machine itself: /sys/class/tty, /dev,
// /dev/serial/by-id). A test points root at a small tree of its own.
std::vector<TComPortInfo> ListSysfsPorts(const std::string& root, const std::string& configured);

}  // namespace mervane
