// The log on Linux: $XDG_STATE_HOME/VESTRA/mervane.log (state that outlives
// a run but is no setting), local time from the C library.
#include <time.h>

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

}  // namespace mervane
