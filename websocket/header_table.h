#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane {

// Removes every leading and trailing character with a code below 33.
std::string TrimControl(std::string_view text);

// The request headers: ordered name=value entries, names lower-cased, lookup
// without letter case. A repeated header is merged into the first entry.
class THeaderTable {
 public:
  using TEntry = std::pair<std::string, std::string>;

  // Adds one header line (without CR LF): split at the first ":", name
  // trimmed and lower-cased, value trimmed; a line without ":" gives the whole
  // trimmed line as name and value. A repeated name appends "," and the value,
  // unless the stored value is empty.
  void AddLine(std::string_view line);

  bool Has(std::string_view name) const;
  // The value, or the empty text when absent.
  std::string Value(std::string_view name) const;
  const std::vector<TEntry>& Entries() const { return FEntries; }
  void Clear() { FEntries.clear(); }
  // All entries as name=value lines joined by CR LF, trimmed.
  std::string Text() const;

 private:
  std::vector<TEntry> FEntries;
};

}  // namespace mervane
