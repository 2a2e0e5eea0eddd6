#include "app/settings_pages.h"

#include <cstring>

#include "app/settings_check.h"
#include "app/settings_table.h"

namespace mervane {

namespace {

namespace N = SettingName;
using enum TSettingsRowKind;

constexpr std::array<TSettingsRow, 1> MainRows = {{{Autorun, nullptr, AutorunCaption}}};
// The address and port apply at the next start; the lists and the same-user
// switch at once.
constexpr std::array<TSettingsRow, 7> WebSocketRows = {{
    {Field, N::WebSocketIP, nullptr, true},
    {Field, N::WebSocketPort, nullptr, true},
    {Wide, N::WebSocketOrigins, OriginsFieldLabel},
    {Wide, N::WebSocketDeniedOrigins},
    {Hint, nullptr, WebSocketOriginsHint},
    {Field, N::WebSocketSameUser},
    // Whether clients can connect, beside each reader's state on its page.
    {State, nullptr, StateCaption},
}};
// The kind first: it decides what the device list offers and whether the
// line settings matter.
constexpr std::array<TSettingsRow, 10> ReaderRows = {{
    {Field, N::Kind},
    {Field, N::Device},
    {Field, N::BaudRate},
    {Field, N::DataBits},
    {Field, N::StopBits},
    {Field, N::Parity},
    {Field, N::FlowControl},
    {Field, N::Name},
    {Field, N::Mifare},
    {State, nullptr, StateCaption},
}};

}  // namespace

const std::array<TSettingsPage, 3> SettingsPages = {{
    {MainPageCaption, MainRows},
    {WebSocketPageCaption, WebSocketRows},
    {ReadersPageCaption, ReaderRows},
}};

std::string RowLabel(const TSettingsRow& row) {
  const TSettingInfo* setting = row.Setting ? FindSetting(row.Setting) : nullptr;
  const std::string label = row.Label ? row.Label : setting ? setting->Label : "";
  // A check box, a hint and a state say their own text.
  if (row.Kind != Field && row.Kind != Wide) return label;
  if (setting && setting->Shown == TSettingShown::Check) return label;
  return (row.Restart ? "* " : "") + label + (row.Kind == Wide ? ":" : ": ");
}

std::size_t PageOfSetting(const char* name) {
  const TSettingInfo* setting = FindSetting(name);
  if (setting && setting->ReaderField) return ReadersPage;
  for (std::size_t page = 0; page < SettingsPages.size(); ++page)
    for (const TSettingsRow& row : SettingsPages[page].Rows)
      if (row.Setting && std::strcmp(row.Setting, name) == 0) return page;
  return 0;
}

TRefusal RefuseOk(const TSettingsValues& values) {
  TRefusal refusal;
  const TSettingInfo* field = nullptr;
  refusal.Problem = SettingsValuesProblem(values, &field);
  if (refusal.Problem.empty() || !field) return refusal;
  refusal.Page = PageOfSetting(field->Name);
  refusal.ReaderSlot = field->Reader;
  refusal.Row =
      field->ReaderField ? SlotSettingName(0, ReaderSettingKey(field->Name)) : field->Name;
  return refusal;
}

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
