#include "app/settings_table.h"

#include "serial/serial_settings.h"

namespace mervane {

using V = TSettingsValues;
using enum TSettingShown;

const std::array<TSettingInfo, 11> SettingsTable = {{
    {SettingName::WebSocketIP, "127.0.0.1", &V::WebSocketIP, Text, {}, "Хост вебсокета"},
    {SettingName::WebSocketPort, "8072", &V::WebSocketPort, Text, {}, "Порт вебсокета"},
    {SettingName::Device, "", &V::Device, Devices, {}, "Имя порта"},
    {SettingName::BaudRate, "9600", &V::BaudRate, Choices, BaudRateTexts, "Baud rate"},
    {SettingName::DataBits, "8", &V::DataBits, Choices, DataBitsTexts, "Data bits"},
    {SettingName::StopBits, "1", &V::StopBits, Choices, StopBitsTexts, "Stop bits"},
    {SettingName::Parity, "None", &V::Parity, Choices, ParityTexts, "Parity"},
    {SettingName::FlowControl, "None", &V::FlowControl, Choices, FlowControlTexts, "Flow Control"},
    // Blank-separated origins whose pages may connect; "*": any page; a page
    // of another origin is asked about.
    {SettingName::WebSocketOrigins, "", &V::WebSocketOrigins, Text, {}, "Разрешённые источники"},
    // Origins the user refused: refused without asking.
    {SettingName::WebSocketDeniedOrigins,
     "",
     &V::WebSocketDeniedOrigins,
     Text,
     {},
     "Запрещённые источники"},
    // "0" lets programs of other accounts connect; "1" does not.
    {SettingName::WebSocketSameUser, "1", &V::WebSocketSameUser, Check, {}, SameUserCaption},
}};

const TSettingInfo* FindSetting(const std::string& name) {
  for (const TSettingInfo& setting : SettingsTable)
    if (name == setting.Name) return &setting;
  return nullptr;
}

}  // namespace mervane
