#include "app/effective_settings.h"

#include "app/settings_check.h"
#include "app/settings_store.h"
#include "app/settings_table.h"
#include "websocket/origin_list.h"

namespace mervane {

namespace {

// The list that decides name: the administrator's when they set it.
const TSettingsList* Source(const TSettingsList& user, const TSettingsList& policy,
                            const std::string& name) {
  if (policy.Has(name)) return &policy;
  if (user.Has(name)) return &user;
  return nullptr;
}

}  // namespace

std::string TEffectiveSettings::Get(const std::string& name) const {
  const TSettingsList* source = Source(FUser, FPolicy, name);
  const TSettingInfo* setting = FindSetting(name);
  if (!setting) return source ? source->Value(name) : std::string();
  if (!source) return setting->Default;
  std::string value = source->Value(name);
  return SettingValueProblem(*setting, value).empty() ? value : setting->Default;
}

std::vector<std::string> TEffectiveSettings::Problems() const {
  std::vector<std::string> problems;
  for (const TSettingInfo& setting : SettingsTable) {
    const TSettingsList* source = Source(FUser, FPolicy, setting.Name);
    if (!source) continue;
    const std::string value = source->Value(setting.Name);
    const std::string problem = SettingValueProblem(setting, value);
    if (!problem.empty()) problems.push_back(StoredValueProblemText(setting, value, problem));
  }
  return problems;
}

std::string TEffectiveSettings::Text() const {
  std::string text;
  for (const TSettingInfo& setting : SettingsTable)
    text += (text.empty() ? "" : ", ") + std::string(setting.Name) + "=" + Get(setting.Name);
  return text;
}

void TEffectiveSettings::Show(TSettingsValues& values) const {
  for (const TSettingInfo& setting : SettingsTable) {
    if (SetByAdmin(setting.Name)) values.SetByAdmin.push_back(setting.Name);
    values.*setting.Field = Get(setting.Name);
  }
}

void TEffectiveSettings::SaveUserEdits(const TSettingsValues& shown, TSettingsValues& edited) {
  for (const TSettingInfo& setting : SettingsTable) {
    std::string& chosen = edited.*setting.Field;
    if (SetByAdmin(setting.Name)) {
      // The user's own value stays as it is stored.
      chosen = Get(setting.Name);
      continue;
    }
    if (setting.Field == &TSettingsValues::WebSocketOrigins ||
        setting.Field == &TSettingsValues::WebSocketDeniedOrigins)
      chosen = MergeOriginLists(shown.*setting.Field, chosen, FUser.Value(setting.Name));
    FUser.SetValue(setting.Name, chosen);
  }
  SaveSettings(FUser);
}

void TEffectiveSettings::SetUserValue(const std::string& name, const std::string& value) {
  if (!SetByAdmin(name)) FUser.SetValue(name, value);
}

std::string MergeOriginLists(const std::string& shown, const std::string& edited,
                             const std::string& stored) {
  if (edited == shown) return stored;
  const TOriginSet before = ParseOriginSet(shown);
  const TOriginSet kept = ParseOriginSet(edited);
  std::string merged = edited;
  for (std::string_view item : SplitOriginList(stored)) {
    const std::string origin = OriginSetItem(item);
    // An item that is no origin was never added meanwhile: the edit decides.
    if (origin.empty() || OriginSetHas(before, origin) || OriginSetHas(kept, origin)) continue;
    const std::string text(item);
    merged = merged.find_first_not_of(" \t") == std::string::npos ? text : merged + " " + text;
  }
  return merged;
}

}  // namespace mervane
