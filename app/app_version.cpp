/*
 * Turns the four numbers of the executable's version into two texts, one for people and one for
 * machines, each built on first use and kept in a function-local static.
 */
#include "app/app_version.h"

namespace mervane {

std::string GetAppVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release,
                          std::uint16_t& build) {
  // Zeroed first, so the outputs are defined even if the read fails without touching the array.
  std::uint16_t numbers[4] = {0, 0, 0, 0};
  bool ok = ReadExecutableVersion(numbers);
  major = numbers[0];
  minor = numbers[1];
  release = numbers[2];
  build = numbers[3];
  if (!ok) return std::string();
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
         " Build " + std::to_string(build);
}

const std::string& AppVersion() {
  static const std::string version = [] {
    std::uint16_t major, minor, release, build;
    return GetAppVersion(major, minor, release, build);
  }();
  return version;
}

const std::string& AppVersionNumbers() {
  static const std::string numbers = [] {
    std::uint16_t major, minor, release, build;
    // The returned text is ignored: without a readable version this still yields four dotted
    // numbers, where AppVersion is empty.
    GetAppVersion(major, minor, release, build);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
           "." + std::to_string(build);
  }();
  return numbers;
}

}  // namespace mervane
