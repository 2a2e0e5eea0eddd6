/*
 * Copies settings between the opened key and name=value lists. Loading appends to the list it is
 * given without clearing it, and a stored value that cannot be read stops the user's load but
 * costs the policy load only that value.
 */
#include "app/settings_store.h"

#include <stdexcept>

#include "app/log.h"
#include "app/settings_key.h"
#include "app/settings_table.h"

namespace mervane {

void LoadSettings(TSettingsList& settings) {
  std::unique_ptr<ISettingsKey> key = OpenSettingsKey(false);
  if (!key) {
    // Defaults stand in only for a key that did not open; one that opens with names missing leaves
    // them missing here.
    for (const TSettingInfo& setting : SettingsTable)
      settings.Add(std::string(setting.Name) + "=" + setting.Default);
    return;
  }
  for (const std::string& name : key->ValueNames()) {
    settings.Add(name + "=" + key->ReadText(name));
  }
}

void LoadPolicySettings(TSettingsList& policy) {
  std::unique_ptr<ISettingsKey> key;
  try {
    key = OpenPolicyKey();
  } catch (const std::exception& e) {
    Log::Warning(std::string(e.what()) + "; the user's settings apply");
    return;
  }
  if (!key) return;
  for (const std::string& name : key->ValueNames()) {
    // The try sits inside the loop so that one bad value does not drop those after it.
    try {
      policy.Add(name + "=" + key->ReadText(name));
    } catch (const std::exception& e) {
      Log::Warning("Administrator's setting " + name + " in " + key->Where() +
                   " not read: " + e.what() + "; the user's value applies");
    }
  }
}

void SaveSettings(const TSettingsList& settings) {
  std::unique_ptr<ISettingsKey> key = OpenSettingsKey(true);
  for (std::size_t i = 0; i < settings.Count(); ++i) {
    key->WriteText(settings.Name(i), settings.ValueAt(i));
  }
  key->Commit();
}

void ThrowSettingsNotSaved(const std::string& where, const std::string& reason) {
  throw std::runtime_error("Could not save the settings to " + where + ": " + reason);
}

}  // namespace mervane
