#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mervane {

// SHA-1 (FIPS 180-4) of data: the 20-byte digest.
std::array<std::uint8_t, 20> Sha1(std::string_view data);

}  // namespace mervane
