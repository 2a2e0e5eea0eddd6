#pragma once

#include <string>

namespace mervane {

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
std::string XdgConfigHome();
// $XDG_STATE_HOME, or ~/.local/state when it is unset or not absolute.
std::string XdgStateHome();

// Creates dir and its missing parents (mode 0700 for new folders); true when
// it exists afterwards, else false with errno saying why.
bool MakeDirs(const std::string& dir);

// Writes content to path through a temporary file in the same folder and a
// rename, so that a crash leaves either the old file or the new one. False
// with errno saying why when it could not.
bool WriteFileAtomically(const std::string& path, const std::string& content);

}  // namespace mervane
