/*
 * Adds kernel and user time from GetProcessTimes, whose 100 ns units make 10,000 per millisecond;
 * a failed call gives 0.
 */
#include <windows.h>

#include "bench/serial_cpu_time.h"

namespace mervane::bench {

double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) {
    return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

}  // namespace mervane::bench
