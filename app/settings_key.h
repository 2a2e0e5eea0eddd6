#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mervane {

// The settings key HKCU\SOFTWARE\VESTRA\Mervane (on Linux its file stand-in),
// opened. Destruction releases it. Writes of the file stand-in reach the disk
// at Commit, all at once.
class ISettingsKey {
 public:
  virtual ~ISettingsKey() = default;
  // Value names in the order the store enumerates them.
  virtual std::vector<std::string> ValueNames() = 0;
  // The value as text. Throws std::runtime_error with the text
  // Invalid registry data type: "<name>" for data that is not a string.
  virtual std::string ReadText(const std::string& name) = 0;
  // Writes a plain string value, replacing one whose name matches without case.
  // Raises (ThrowSettingsNotSaved) when it cannot be written.
  virtual void WriteText(const std::string& name, const std::string& text) = 0;
  // Makes what was written reach the store; raises as WriteText does.
  virtual void Commit() {}
  // The key's full name or the file's path, for messages.
  virtual std::string Where() const = 0;
};

// Opens the settings key for reading (nullptr when it cannot be opened), or
// with full access, creating it when missing (raises, as WriteText does, when
// it cannot be opened or created).
std::unique_ptr<ISettingsKey> OpenSettingsKey(bool forWriting);

// The administrator's values, which win over the user's:
// HKEY_LOCAL_MACHINE\SOFTWARE\Policies\VESTRA\Mervane, on Linux VESTRA/Mervane.conf
// in the first folder of $XDG_CONFIG_DIRS (default /etc/xdg) that has it.
// Opened for reading only; null when there are none. Raises std::runtime_error
// naming the key or file when it is there but cannot be read.
std::unique_ptr<ISettingsKey> OpenPolicyKey();

// Raises std::runtime_error "Could not save the settings to <where>: <reason>":
// where names the key or the file, reason is the system's text.
[[noreturn]] void ThrowSettingsNotSaved(const std::string& where, const std::string& reason);

}  // namespace mervane
