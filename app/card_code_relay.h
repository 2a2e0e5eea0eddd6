#pragma once

#include <string>

namespace mervane {

// The text a reader line sends: the line converted to UTF-8, cut to its card
// code when it carries one. Empty when nothing is to be sent (an empty line).
std::string ReaderLineText(const std::string& line);

}  // namespace mervane
