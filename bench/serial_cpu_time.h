#pragma once

namespace mervane::bench {

// CPU time (user + system) the process has used so far, in milliseconds.
double ProcessCpuMs();

}  // namespace mervane::bench
