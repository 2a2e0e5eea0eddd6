#pragma once

#include "app/settings_list.h"

namespace mervane {

// Fills settings from the settings key, or with the eight defaults when the
// key cannot be opened. A value that is not text raises; the entries read
// before it stay in settings.
void LoadSettings(TSettingsList& settings);

// Fills policy with the administrator's values, which win over the settings
// of the same name and are never written back. None there, or none that can
// be read, is no policy: what cannot be read (the key or file, or one value of
// it) is logged with its name and left out.
void LoadPolicySettings(TSettingsList& policy);

// Writes every entry to the settings key, creating it when missing. Raises
// std::runtime_error naming the key (or file) and the system's reason when it
// cannot be written; settings itself is left as it is.
void SaveSettings(const TSettingsList& settings);

}  // namespace mervane
