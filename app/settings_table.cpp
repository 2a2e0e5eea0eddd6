#include "app/settings_table.h"

#include "serial/serial_settings.h"

namespace mervane {

using V = TSettingsValues;
using enum TSettingShown;

const std::array<TSettingInfo, 11> SettingsTable = {{
    {SettingName::WebSocketIP, "127.0.0.1", &V::WebSocketIP, Text, {}},
    {SettingName::WebSocketPort, "8072", &V::WebSocketPort, Text, {}},
    {SettingName::Device, "", &V::Device, Devices, {}},
    {SettingName::BaudRate, "9600", &V::BaudRate, Choices, BaudRateTexts},
    {SettingName::DataBits, "8", &V::DataBits, Choices, DataBitsTexts},
    {SettingName::StopBits, "1", &V::StopBits, Choices, StopBitsTexts},
    {SettingName::Parity, "None", &V::Parity, Choices, ParityTexts},
    {SettingName::FlowControl, "None", &V::FlowControl, Choices, FlowControlTexts},
    // Blank-separated origins whose pages may connect; "*": any page; a page
    // of another origin is asked about.
    {SettingName::WebSocketOrigins, "", &V::WebSocketOrigins, Text, {}},
    // Origins the user refused: refused without asking.
    {SettingName::WebSocketDeniedOrigins, "", &V::WebSocketDeniedOrigins, Text, {}},
    // "0" lets programs of other accounts connect; anything else does not.
    {SettingName::WebSocketSameUser, "1", &V::WebSocketSameUser, Text, {}},
}};

const TSettingInfo* FindSetting(const std::string& name) {
  for (const TSettingInfo& setting : SettingsTable)
    if (name == setting.Name) return &setting;
  return nullptr;
}

}  // namespace mervane
