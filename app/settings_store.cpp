#include "app/settings_store.h"

#include "app/settings_key.h"

namespace mervane {

void LoadSettings(TSettingsList& settings) {
  std::unique_ptr<ISettingsKey> key = OpenSettingsKey(false);
  if (!key) {
    for (const char* text : {"websocket.ip=127.0.0.1", "websocket.port=8072", "comport.device=",
                             "comport.baudrate=9600", "comport.databits=8", "comport.stopbits=1",
                             "comport.parity=None", "comport.flowcontrol=None"}) {
      settings.Add(text);
    }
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
