#include "app/settings_pages.h"

#include <cstring>

#include "app/settings_check.h"
#include "app/settings_table.h"

namespace mervane {

namespace {

namespace N = SettingName;

constexpr std::array<const char*, 0> MainSettings = {};
constexpr std::array<const char*, 5> WebSocketSettings = {
    N::WebSocketIP, N::WebSocketPort, N::WebSocketOrigins, N::WebSocketDeniedOrigins,
    N::WebSocketSameUser};
// The kind first: it decides what the device list offers and whether the
// line settings matter.
constexpr std::array<const char*, 9> ReaderSettings = {N::Kind,        N::Device,   N::BaudRate,
                                                       N::DataBits,    N::StopBits, N::Parity,
                                                       N::FlowControl, N::Name,     N::Mifare};

}  // namespace

const std::array<TSettingsPage, 3> SettingsPages = {{
    {MainPageCaption, MainSettings},
    {WebSocketPageCaption, WebSocketSettings},
    {ReadersPageCaption, ReaderSettings},
}};

std::string ReaderListText(const TReaderValues& reader) {
  std::string text = ReaderCaption(reader.Slot) + ": ";
  if (!reader.Device.empty())
    text += reader.Device;
  else
    text += reader.Kind == ReaderKind::Pcsc ? EveryPcscReader : NoPortState;
  if (!reader.Name.empty()) text += " — " + reader.Name;
  return text;
}

std::string ReaderSettingKey(const char* firstReaderName) {
  const char* dot = std::strchr(firstReaderName, '.');
  return dot ? dot + 1 : firstReaderName;
}

}  // namespace mervane
