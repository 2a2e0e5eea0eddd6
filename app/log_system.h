#pragma once

#include <ctime>

namespace mervane {

// The local time of the machine, for the log's lines (thread-safe, unlike
// std::localtime). LogFilePath (app/log.h) lives beside it.
std::tm LocalTime(std::time_t time);

}  // namespace mervane
