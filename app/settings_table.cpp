#include "app/settings_table.h"

#include "serial/serial_settings.h"

namespace mervane {

using V = TSettingsValues;
using enum TSettingShown;

const std::array<TSettingInfo, 9> SettingsTable = {{
    {SettingName::WebSocketIP, "127.0.0.1", &V::WebSocketIP, Text, {}},
    {SettingName::WebSocketPort, "8072", &V::WebSocketPort, Text, {}},
    {SettingName::Device, "", &V::Device, Devices, {}},
    {SettingName::BaudRate, "9600", &V::BaudRate, Choices, BaudRateTexts},
    {SettingName::DataBits, "8", &V::DataBits, Choices, DataBitsTexts},
    {SettingName::StopBits, "1", &V::StopBits, Choices, StopBitsTexts},
    {SettingName::Parity, "None", &V::Parity, Choices, ParityTexts},
    {SettingName::FlowControl, "None", &V::FlowControl, Choices, FlowControlTexts},
    // Blank-separated origins allowed to connect; empty: any.
    {SettingName::WebSocketOrigins, "", &V::WebSocketOrigins, Text, {}},
}};

const TSettingInfo* FindSetting(const std::string& name) {
  for (const TSettingInfo& setting : SettingsTable)
    if (name == setting.Name) return &setting;
  return nullptr;
}

}  // namespace mervane
