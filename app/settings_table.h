#pragma once

#include <array>
#include <span>
#include <string>

#include "app/views.h"

namespace mervane {

// The names the settings are stored under. Peers and stored files know them:
// never rename one.
namespace SettingName {
inline constexpr const char* WebSocketIP = "websocket.ip";
inline constexpr const char* WebSocketPort = "websocket.port";
inline constexpr const char* Device = "comport.device";
inline constexpr const char* BaudRate = "comport.baudrate";
inline constexpr const char* DataBits = "comport.databits";
inline constexpr const char* StopBits = "comport.stopbits";
inline constexpr const char* Parity = "comport.parity";
inline constexpr const char* FlowControl = "comport.flowcontrol";
inline constexpr const char* WebSocketOrigins = "websocket.origins";
inline constexpr const char* WebSocketDeniedOrigins = "websocket.origins.denied";
inline constexpr const char* WebSocketSameUser = "websocket.sameuser";
// Who the chosen port's device is (ComPortIdentity), stored when the settings
// are saved so that the reader is found again under another port name. Not
// offered in the settings window.
inline constexpr const char* ReaderId = "comport.id";
}  // namespace SettingName

// How the settings window offers a setting.
enum class TSettingShown {
  Text,     // typed freely
  Devices,  // chosen from the devices present
  Choices,  // chosen from a fixed list
  Check,    // on ("1") or off ("0")
};

struct TSettingInfo {
  const char* Name;
  const char* Default;                  // what a first start stores, and what a missing value means
  std::string TSettingsValues::*Field;  // where the settings window holds it
  TSettingShown Shown;
  std::span<const char* const> Choices;  // the list of TSettingShown::Choices
  const char* Label;                     // the field's name in the settings window
};

// Every setting, in the order a first start stores them; a new setting joins
// by one line here.
extern const std::array<TSettingInfo, 11> SettingsTable;

// The entry of the setting named exactly so, or null.
const TSettingInfo* FindSetting(const std::string& name);

}  // namespace mervane
