/*
 * Keeps each setting as one whole name=value text and splits it at the first '=' on every read, so
 * a lookup scans the entries in order.
 */
#include "app/settings_list.h"

#include "base/ascii_case.h"

namespace mervane {

std::string TSettingsList::Name(std::size_t i) const {
  const std::string& item = FItems[i];
  return item.substr(0, item.find('='));
}

std::string TSettingsList::ValueAt(std::size_t i) const {
  const std::string& item = FItems[i];
  std::size_t eq = item.find('=');
  // An entry without '=' is all name and reads as empty; "a=b=c" gives name "a" and value "b=c".
  return eq == std::string::npos ? std::string() : item.substr(eq + 1);
}

std::ptrdiff_t TSettingsList::IndexOfName(const std::string& name) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (SameIgnoringAsciiCase(Name(i), name)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::string TSettingsList::Value(const std::string& name) const {
  std::ptrdiff_t i = IndexOfName(name);
  return i < 0 ? std::string() : ValueAt(static_cast<std::size_t>(i));
}

void TSettingsList::SetValue(const std::string& name, const std::string& value) {
  std::ptrdiff_t i = IndexOfName(name);
  if (i < 0) {
    FItems.push_back(name + "=" + value);
  } else {
    // The entry keeps its place but takes the caller's spelling of the name.
    FItems[static_cast<std::size_t>(i)] = name + "=" + value;
  }
}

void TSettingsList::Add(const std::string& text) {
  FItems.push_back(text);
}

}  // namespace mervane
