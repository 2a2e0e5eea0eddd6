#include "app/settings_check.h"

#include <cstdlib>
#include <string_view>

#include "base/ascii_case.h"

namespace mervane {

namespace {

// How many ports one range may hold: a server tries each, so a typo such as
// 1-65535 must not make it open thousands of sockets.
constexpr long MaxPortsInRange = 100;

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A port number 1-65535 in decimal digits only; 0 otherwise.
long PortNumber(std::string_view text) {
  if (!IsDigits(text) || text.size() > 5) return 0;
  const long port = std::strtol(std::string(text).c_str(), nullptr, 10);
  return port <= 65535 ? port : 0;
}

bool IsPortOrRange(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return PortNumber(text) > 0;
  const long low = PortNumber(std::string_view(text).substr(0, dash));
  const long high = PortNumber(std::string_view(text).substr(dash + 1));
  return low > 0 && high >= low && high - low + 1 <= MaxPortsInRange;
}

bool IsIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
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
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
    return false;
  int groups = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    if (gap != std::string_view::npos && at == gap) {
      at += 2;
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
    at = end == gap ? gap : end + 1;
    if (at == text.size()) return false;  // a trailing single ':'
  }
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

std::string SettingValueProblem(const TSettingInfo& setting, const std::string& value) {
  const std::string name = setting.Name;
  if (name == SettingName::WebSocketIP) {
    if (value.empty()) return "пустой адрес";
    return IsIPv4(value) || IsIPv6(value) || IsHostName(value) ? "" : "не IP-адрес и не имя хоста";
  }
  if (name == SettingName::WebSocketPort) return IsPortOrRange(value) ? "" : "не номер порта";
  if (name == SettingName::WebSocketSameUser)
    return value == "0" || value == "1" ? "" : "не 0 и не 1";
  if (setting.Shown == TSettingShown::Choices) {
    for (const char* choice : setting.Choices)
      if (SameIgnoringAsciiCase(value, choice)) return "";
    return "нет среди допустимых значений";
  }
  return "";
}

std::string StoredValueProblemText(const TSettingInfo& setting, const std::string& value,
                                   const std::string& problem) {
  const std::string used = *setting.Default ? setting.Default : "пустое значение";
  return std::string(setting.Name) + ": «" + value + "» — " + problem + ", используется " + used;
}

bool IsAllInterfaces(const std::string& ip) {
  return ip == "0.0.0.0" || ip == "::";
}

std::string SettingsValuesProblem(const TSettingsValues& values, const TSettingInfo** field) {
  for (const TSettingInfo& setting : SettingsTable) {
    if (values.IsSetByAdmin(setting.Name)) continue;
    const std::string& value = values.*setting.Field;
    // A list picks only its items; nothing picked reads as the default.
    if (setting.Shown == TSettingShown::Choices && value.empty()) continue;
    const std::string problem = SettingValueProblem(setting, value);
    if (problem.empty()) continue;
    if (field) *field = &setting;
    return std::string(setting.Label) + ": «" + value + "» — " + problem;
  }
  return {};
}

}  // namespace mervane
