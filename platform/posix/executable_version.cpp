// On Linux the version is compiled in from the build's single version number.
#include "app/app_version.h"

namespace mervane {

bool ReadExecutableVersion(std::uint16_t (&numbers)[4]) {
  numbers[0] = MERVANE_VERSION_MAJOR;
  numbers[1] = MERVANE_VERSION_MINOR;
  numbers[2] = MERVANE_VERSION_RELEASE;
  numbers[3] = MERVANE_VERSION_BUILD;
  return true;
}

}  // namespace mervane
