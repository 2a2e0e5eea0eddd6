#pragma once

#include <string>
#include <vector>

namespace mervane {

// Replaces list with the names of the serial ports present, sorted as text
// without regard to letter case (COM1, COM10, COM2). An empty list when the
// system cannot be asked.
void ListComPorts(std::vector<std::string>& list);

}  // namespace mervane
