#include "app/settings_store.h"

#include "app/settings_key.h"

namespace mervane {

namespace {
// The settings of a first start, in this order; one line per setting.
constexpr const char* DefaultSettings[] = {
    "websocket.ip=127.0.0.1", "websocket.port=8072",      "comport.device=",
    "comport.baudrate=9600",  "comport.databits=8",       "comport.stopbits=1",
    "comport.parity=None",    "comport.flowcontrol=None",
    "websocket.origins=",  // blank-separated origins allowed to connect; empty: any
};
}  // namespace

void LoadSettings(TSettingsList& settings) {
  std::unique_ptr<ISettingsKey> key = OpenSettingsKey(false);
  if (!key) {
    for (const char* text : DefaultSettings) settings.Add(text);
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
