#pragma once

#include "app/settings_list.h"

namespace mervane {

// Fills settings from the settings key, or with the eight defaults when the
// key cannot be opened. A value that is not text raises; the entries read
// before it stay in settings.
void LoadSettings(TSettingsList& settings);

// Writes every entry to the settings key, creating it when missing. Raises
// std::runtime_error naming the key (or file) and the system's reason when it
// cannot be written; settings itself is left as it is.
void SaveSettings(const TSettingsList& settings);

}  // namespace mervane
