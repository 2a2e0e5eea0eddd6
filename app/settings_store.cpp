#include "app/settings_store.h"

#include <stdexcept>

#include "app/settings_key.h"
#include "app/settings_table.h"

namespace mervane {

void LoadSettings(TSettingsList& settings) {
  std::unique_ptr<ISettingsKey> key = OpenSettingsKey(false);
  if (!key) {
    for (const TSettingInfo& setting : SettingsTable)
      settings.Add(std::string(setting.Name) + "=" + setting.Default);
    return;
  }
  for (const std::string& name : key->ValueNames()) {
    settings.Add(name + "=" + key->ReadText(name));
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
