#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mervane {

// The settings key HKCU\SOFTWARE\VESTRA\Mervane (on Linux its file stand-in),
// opened. Closing it (destruction) releases it; writes of the file stand-in
// reach the disk then, all at once.
class ISettingsKey {
 public:
  virtual ~ISettingsKey() = default;
  // Value names in the order the store enumerates them.
  virtual std::vector<std::string> ValueNames() = 0;
  // The value as text. Throws std::runtime_error with the text
  // Invalid registry data type: "<name>" for data that is not a string.
  virtual std::string ReadText(const std::string& name) = 0;
  // Writes a plain string value, replacing one whose name matches without case.
  virtual void WriteText(const std::string& name, const std::string& text) = 0;
};

// Opens the settings key for reading, or with full access, creating it when
// missing. Answers nullptr when it cannot be opened.
std::unique_ptr<ISettingsKey> OpenSettingsKey(bool forWriting);

}  // namespace mervane
