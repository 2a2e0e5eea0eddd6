/*
 * Manages a start-at-log-on entry whose name is derived from the executable's path, so copies in
 * different folders normally get separate entries.
 */
#include "app/autorun.h"

#include "app/autorun_entry.h"

namespace mervane {

std::uint32_t StringHash(const std::string& bytes) {
  std::uint32_t h = 0;
  // Unsigned bytes matter: 0x80 and above must add 128 to 255, not a negative number.
  for (unsigned char b : bytes) h = ((h << 7) | (h >> 25)) + b;
  return h;
}

std::string AutorunSuffixFor(const std::string& executablePath) {
  // Hashes from 2^31 up print as negative: 4294967295 becomes "-1".
  return std::to_string(static_cast<std::int32_t>(StringHash(executablePath)));
}

const std::string& AutorunSuffix() {
  static const std::string suffix = AutorunSuffixFor(ExecutablePathBytes());
  return suffix;
}

bool IsAutorun() {
  return AutorunEntryExists("Mervane" + AutorunSuffix());
}

void SetAutorun(bool on) {
  if (on) {
    WriteAutorunEntry("Mervane" + AutorunSuffix());
  } else {
    DeleteAutorunEntry("Mervane" + AutorunSuffix());
  }
}

}  // namespace mervane
