/*
 * Works out which settings apply from two lists, the administrator's and the user's, and stores
 * the user's changes. Get picks one list by presence, checks its value and falls back to the
 * table's default; the reader slots, the log text and the settings window's values build on it.
 * The admission rules and origin answers read the lists directly, since there the user's entries
 * must stay apart from the administrator's. Edits change FUser in memory first, and SaveSettings
 * then stores it, so values set without a save wait for the next one.
 */
#include "app/effective_settings.h"

#include "app/settings_check.h"
#include "app/settings_store.h"
#include "app/settings_table.h"
#include "base/ascii_case.h"
#include "websocket/origin_list.h"

namespace mervane {

namespace {

// The list that decides name: the administrator's when they set it.
const TSettingsList* Source(const TSettingsList& user, const TSettingsList& policy,
                            const std::string& name) {
  // Presence decides, not content: a name the administrator set to an unusable value still hides
  // the user's.
  if (policy.Has(name)) return &policy;
  if (user.Has(name)) return &user;
  return nullptr;
}

}  // namespace

void TEffectiveSettings::Load() {
  // Read first, so the administrator's values already hold if reading the user's store raises.
  LoadPolicySettings(FPolicy);
  LoadSettings(FUser);
}

std::string TEffectiveSettings::Get(const std::string& name) const {
  const TSettingsList* source = Source(FUser, FPolicy, name);
  const TSettingInfo* setting = FindSetting(name);
  if (!setting) return source ? source->Value(name) : std::string();
  if (!source) return setting->Default;
  std::string value = source->Value(name);
  // The fallback is the default, not the other list: an unusable administrator's value does not
  // bring back the user's.
  if (!SettingValueProblem(*setting, value).empty()) return setting->Default;
  // A choice as its list spells it ("none" gives "None"), so callers compare texts.
  if (setting->Shown == TSettingShown::Choices)
    for (const char* choice : setting->Choices)
      if (SameIgnoringAsciiCase(value, choice)) return choice;
  return value;
}

bool TEffectiveSettings::ReaderSet(std::size_t slot) const {
  // The range is tested before any setting name is built from slot. Device and kind come through
  // Get, so an unusable stored value counts as its default here.
  return slot == 0 || (slot < MaxReaders && ReaderIsSet(Get(SlotSettingName(slot, "device")),
                                                        Get(SlotSettingName(slot, "kind"))));
}

std::vector<std::size_t> TEffectiveSettings::ReaderSlots() const {
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < MaxReaders; ++slot)
    if (ReaderSet(slot)) slots.push_back(slot);
  return slots;
}

std::vector<std::string> TEffectiveSettings::Problems() const {
  std::vector<std::string> problems;
  for (const TSettingInfo& setting : AllSettings()) {
    // Same source and same check as Get, so what is reported matches what Get replaces.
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
  for (const TSettingInfo& setting : AllSettings())
    if (!setting.ReaderField || ReaderSet(setting.Reader))
      text += (text.empty() ? "" : ", ") + std::string(setting.Name) + "=" + Get(setting.Name);
  return text;
}

std::string TEffectiveSettings::PolicyText() const {
  std::string text;
  for (std::size_t i = 0; i < FPolicy.Count(); ++i) text += (i ? ", " : "") + FPolicy.Text(i);
  return text;
}

TAdmissionRules TEffectiveSettings::AdmissionRules() const {
  TAdmissionRules rules;
  rules.Origins = ParseOriginSet(FUser.Value(SettingName::WebSocketOrigins));
  rules.Denied = ParseOriginSet(FUser.Value(SettingName::WebSocketDeniedOrigins));
  // Only an explicit "0" turns the check off: settings of earlier versions lack it.
  rules.SameUser = FUser.Value(SettingName::WebSocketSameUser) != "0";
  // The administrator's lists are final: an origin not on theirs is never asked about.
  if (FPolicy.Has(SettingName::WebSocketOrigins))
    rules.AdminOrigins = ParseOriginSet(FPolicy.Value(SettingName::WebSocketOrigins));
  // Assigned only when set, so an absent administrator's list stays distinct from the user's and
  // leaves the field as TAdmissionRules starts it.
  if (FPolicy.Has(SettingName::WebSocketDeniedOrigins))
    rules.AdminDenied = ParseOriginSet(FPolicy.Value(SettingName::WebSocketDeniedOrigins));
  if (FPolicy.Has(SettingName::WebSocketSameUser))
    rules.AdminSameUser = FPolicy.Value(SettingName::WebSocketSameUser) != "0";
  return rules;
}

void TEffectiveSettings::Show(TSettingsValues& values) const {
  values.Readers.clear();
  // The reader entries come before the loop, because a setting without a place in values gets no
  // field and is skipped.
  for (std::size_t slot : ReaderSlots()) values.Readers.emplace_back().Slot = slot;
  for (const TSettingInfo& setting : AllSettings()) {
    std::string* field = FieldOf(values, setting);
    if (!field) continue;
    if (SetByAdmin(setting.Name)) values.SetByAdmin.push_back(setting.Name);
    *field = Get(setting.Name);
  }
}

void TEffectiveSettings::SaveUserEdits(const TSettingsValues& shown, TSettingsValues& edited) {
  for (const TSettingInfo& setting : AllSettings()) {
    // Null when the reader is not listed in edited. With slots 0 and 1 shown and only 0 left, slot
    // 1 gets its defaults, while slot 2, in neither, is untouched.
    std::string* chosen = FieldOf(edited, setting);
    if (!chosen) {
      // A reader the user removed goes back to its defaults, which leave it
      // unset; one never shown is left as stored.
      if (FieldOf(shown, setting) && !SetByAdmin(setting.Name))
        FUser.SetValue(setting.Name, setting.Default);
      continue;
    }
    if (SetByAdmin(setting.Name)) {
      // The user's own value stays as it is stored.
      *chosen = Get(setting.Name);
      continue;
    }
    // FUser is read here, at saving, so it includes origins answered while the window was open.
    if (setting.Field == &TSettingsValues::WebSocketOrigins ||
        setting.Field == &TSettingsValues::WebSocketDeniedOrigins)
      *chosen = MergeOriginLists(shown.*setting.Field, *chosen, FUser.Value(setting.Name));
    FUser.SetValue(setting.Name, *chosen);
  }
  SaveSettings(FUser);
}

void TEffectiveSettings::SetUserValue(const std::string& name, const std::string& value) {
  if (!SetByAdmin(name)) FUser.SetValue(name, value);
}

void TEffectiveSettings::SaveUserValue(const std::string& name, const std::string& value) {
  // Tested here rather than left to SetUserValue, so an ignored value causes no write either.
  if (SetByAdmin(name)) return;
  FUser.SetValue(name, value);
  SaveSettings(FUser);
}

void TEffectiveSettings::SaveOriginAnswer(const std::string& origin, bool allowed) {
  const char* name = allowed ? SettingName::WebSocketOrigins : SettingName::WebSocketDeniedOrigins;
  // Taken from FUser, not Get, which could copy the administrator's list into the user's.
  const std::string list = FUser.Value(name);
  if (OriginSetHas(ParseOriginSet(list), origin)) return;
  FUser.SetValue(name, (list.empty() ? "" : list + " ") + ShortOrigin(origin));
  SaveSettings(FUser);
}

std::string MergeOriginLists(const std::string& shown, const std::string& edited,
                             const std::string& stored) {
  // Compared as text: an untouched list returns stored exactly as it is, including anything
  // removed meanwhile.
  if (edited == shown) return stored;
  const TOriginSet before = ParseOriginSet(shown);
  const TOriginSet kept = ParseOriginSet(edited);
  std::string merged = edited;
  // With shown "a b", edited "a c" and stored "a b d", taking each letter as an origin, b was
  // shown and removed, so it stays out; d is new, giving "a c d".
  for (std::string_view item : SplitOriginList(stored)) {
    const std::string origin = OriginSetItem(item);
    // An item that is no origin was never added meanwhile: the edit decides.
    if (origin.empty() || OriginSetHas(before, origin) || OriginSetHas(kept, origin)) continue;
    const std::string text(item);
    // A list edited down to blanks is replaced, not extended, so no stray separator leads the
    // result.
    merged = merged.find_first_not_of(" \t") == std::string::npos ? text : merged + " " + text;
  }
  return merged;
}

}  // namespace mervane
