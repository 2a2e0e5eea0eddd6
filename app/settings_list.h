#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mervane {

// The ordered list of name=value texts that holds the program's settings.
// Lookup ignores ASCII letter case (as the registry does for value names) and takes the first
// match; a missing name reads as the empty text. Assignment replaces the first match or appends;
// entries are never removed.
class TSettingsList {
 public:
  std::string Value(const std::string& name) const;
  bool Has(const std::string& name) const { return IndexOfName(name) >= 0; }
  void SetValue(const std::string& name, const std::string& value);
  // Appends the text as it is (name is everything before its first '=').
  void Add(const std::string& text);

  std::size_t Count() const { return FItems.size(); }
  std::string Name(std::size_t i) const;
  std::string ValueAt(std::size_t i) const;
  const std::string& Text(std::size_t i) const { return FItems[i]; }

 private:
  std::ptrdiff_t IndexOfName(const std::string& name) const;
  std::vector<std::string> FItems;
};

}  // namespace mervane
