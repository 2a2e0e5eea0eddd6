/*
 * Checks setting values, singly or as a whole form, and answers with the problem's text, empty
 * when there is none. The form check runs the single check over the settings in AllSettings order
 * and stops at the first problem, so one call reports one field. Only when that pass finds nothing
 * are the readers compared for a shared port. The address helpers judge spelling alone and look no
 * name up.
 */
#include "app/settings_check.h"

#include <cstdlib>
#include <string_view>

#include "app/app_texts.h"
#include "app/port_range.h"
#include "base/ascii_case.h"

namespace mervane {

namespace {

// Empty text is refused here, and IsIPv4 relies on that to turn down "1..2.3" and "1.2.3.".
bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // The length test comes before strtol, so the number stays below 1000; a leading zero is
    // refused because some parsers read it as octal: "0" passes, "010" does not.
    if (!IsDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        std::strtol(std::string(part).c_str(), nullptr, 10) > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Eight groups of up to four hex digits, or fewer with one "::"; the last
// two groups may be written as an IPv4 address.
bool IsIPv6(std::string_view text) {
  if (text.size() < 2 || text.find(':') == std::string_view::npos) return false;
  const std::size_t gap = text.find("::");
  // Searching from gap + 1 lets the matches overlap, so ":::" is refused too.
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
    return false;
  int groups = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    if (gap != std::string_view::npos && at == gap) {
      at += 2;
      // Nothing follows the gap, as in "fe80::" or "::" alone, which ends with no groups counted.
      if (at >= text.size()) break;
      continue;
    }
    std::size_t end = text.find(':', at);
    const std::string_view group = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!IsIPv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group)
      if (!IsHexDigit(c)) return false;
    ++groups;
    if (end == std::string_view::npos) break;
    // Stops on the gap, not past its first colon, so that the next pass skips both: in "fe80::1"
    // the position goes from 0 to 4, then to 6.
    at = end == gap ? gap : end + 1;
    if (at == text.size()) return false;  // a trailing single ':'
  }
  // The gap must stand for at least one group, so "1:2:3:4:5:6:7::8", with eight written out, is
  // refused.
  return gap == std::string_view::npos ? groups == 8 : groups < 8;
}

// A host name of letters, digits and hyphens, labels 1-63 long and separated by
// dots, 253 at most; a name of digits and dots alone would be a mistyped address.
bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  if (text.find_first_not_of("0123456789.") == std::string_view::npos) return false;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    // The empty-label test also refuses a trailing dot: "host." leaves an empty last label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
        return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

// The address and port are picked out by name before the way a setting is shown is considered; a
// setting that is neither of them, nor a check or a list, takes any value.
std::string SettingValueProblem(const TSettingInfo& setting, const std::string& value) {
  const std::string name = setting.Name;
  if (name == SettingName::WebSocketIP) {
    if (value.empty()) return EmptyAddressProblem;
    return IsIPv4(value) || IsIPv6(value) || IsHostName(value) ? "" : NotAnAddressProblem;
  }
  if (name == SettingName::WebSocketPort) return PortRangeError(value);
  if (setting.Shown == TSettingShown::Check)
    return value == "0" || value == "1" ? "" : NotZeroOrOneProblem;
  if (setting.Shown == TSettingShown::Choices) {
    for (const char* choice : setting.Choices)
      if (SameIgnoringAsciiCase(value, choice)) return "";
    return NotAChoiceProblem;
  }
  return "";
}

std::string StoredValueProblemText(const TSettingInfo& setting, const std::string& value,
                                   const std::string& problem) {
  return StoredValueText(setting.Name, value, problem, setting.Default);
}

bool IsAllInterfaces(const std::string& ip) {
  return ip == "0.0.0.0" || ip == "::";
}

// The field pointer may be null, and what it points to is written only when a problem is returned.
std::string SettingsValuesProblem(const TSettingsValues& values, const TSettingInfo** field) {
  // The reader is named once there are several to tell apart.
  auto where = [&](const TSettingInfo& setting) {
    const std::string label = setting.Label;
    return setting.ReaderField && values.Readers.size() > 1
               ? ReaderCaption(setting.Reader) + ", " + label
               : label;
  };
  for (const TSettingInfo& setting : AllSettings()) {
    const std::string* value = FieldOf(values, setting);
    // A value set by the administrator is passed over, so a bad one does not hold up the rest of
    // the form.
    if (!value || values.IsSetByAdmin(setting.Name)) continue;
    // A list picks only its items; nothing picked reads as the default.
    if (setting.Shown == TSettingShown::Choices && value->empty()) continue;
    const std::string problem = SettingValueProblem(setting, *value);
    if (problem.empty()) continue;
    if (field) *field = &setting;
    return FieldProblemText(where(setting), *value, problem);
  }
  // A serial port opens for one reader only: the second would never read.
  for (std::size_t i = 0; i < values.Readers.size(); ++i) {
    const TReaderValues& reader = values.Readers[i];
    if (reader.Device.empty() || reader.Kind == ReaderKind::Pcsc) continue;
    // Looking only at earlier readers meets each pair once and puts the problem on the later one:
    // with ports A, B, A the third reader is reported, and the text names the first one's slot.
    for (std::size_t j = 0; j < i; ++j) {
      const TReaderValues& earlier = values.Readers[j];
      if (earlier.Device != reader.Device || earlier.Kind == ReaderKind::Pcsc) continue;
      const TSettingInfo* device = FindSetting(SlotSettingName(reader.Slot, "device"));
      if (field) *field = device;
      return FieldProblemText(where(*device), reader.Device, DeviceTakenProblem(earlier.Slot));
    }
  }
  return {};
}

}  // namespace mervane
