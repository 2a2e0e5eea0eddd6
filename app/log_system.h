#pragma once

#include <ctime>
#include <string_view>

namespace mervane {

// The local time of the machine, for the log's lines (thread-safe, unlike
// std::localtime). LogFilePath (app/log.h) lives beside it.
std::tm LocalTime(std::time_t time);

// Writes bytes to the process's standard error, straight to the system (no
// C library buffer or lock), waiting until it took them all or failed; a
// process without one writes nothing. Called on the log's own threads.
void WriteToStandardError(std::string_view bytes);

}  // namespace mervane
