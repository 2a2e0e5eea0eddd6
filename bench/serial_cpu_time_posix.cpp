/*
 * Adds the user and system time getrusage reports, turning seconds and microseconds into
 * milliseconds.
 */
#include <sys/resource.h>

#include "bench/serial_cpu_time.h"

namespace mervane::bench {

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace mervane::bench
