#pragma once

#include <cstddef>

namespace mervane::bench {

// The resident memory of this process in bytes (0 when unknown).
std::size_t ResidentBytes();

}  // namespace mervane::bench
