// The log on Linux: $XDG_STATE_HOME/VESTRA/mervane.log (state that outlives
// a run but is no setting), local time from the C library.
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "app/log.h"
#include "app/log_system.h"
#include "platform/posix/xdg_paths.h"

namespace mervane {

std::filesystem::path LogFilePath() {
  return XdgStateHome() + "/VESTRA/mervane.log";
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

void WriteToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed or broken: nobody is there to tell
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace mervane
