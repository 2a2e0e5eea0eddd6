#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace mervane::test {

// A new folder in the system's temporary folder, removed with what it holds
// at the end. Builds and lanes run their tests at the same time on one
// machine, so a fixed name would be written by two runs at once.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::random_device seed;
    std::mt19937_64 names((std::uint64_t{seed()} << 32) ^ seed());
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    // Made here, not just named: a name another run took already answers
    // false, and the next one is tried.
    do {
      Path = temp / ("mervane-scratch-" + std::to_string(names()));
    } while (!std::filesystem::create_directory(Path));
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  std::filesystem::path Path;
};

}  // namespace mervane::test
