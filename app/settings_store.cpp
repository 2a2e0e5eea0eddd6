#include "app/settings_store.h"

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
  if (!key) return;
  for (std::size_t i = 0; i < settings.Count(); ++i) {
    key->WriteText(settings.Name(i), settings.ValueAt(i));
  }
}

}  // namespace mervane
