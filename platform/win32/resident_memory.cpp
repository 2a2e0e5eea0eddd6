#include "bench/resident_memory.h"

#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

namespace mervane::bench {

std::size_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

}  // namespace mervane::bench
