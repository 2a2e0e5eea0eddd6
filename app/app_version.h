#pragma once

#include <cstdint>
#include <string>

namespace mervane {

// Reads the executable's file version and formats it as "%d.%d.%d Build %d";
// the empty text (and four zeros) when there is no readable version.
std::string GetAppVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release,
                          std::uint16_t& build);

// GetAppVersion's text, computed once per process.
const std::string& AppVersion();
// The same version as four dotted numbers ("1.0.1.24"), as machines read it
// (the server's status answer); computed once per process.
const std::string& AppVersionNumbers();

// The system's part: the four numbers of this executable's file version.
bool ReadExecutableVersion(std::uint16_t (&numbers)[4]);

}  // namespace mervane
