#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace mervane {

// A registry key (of HKEY_CURRENT_USER unless another root is named), opened
// for the life of the object. Names and texts are UTF-8 here and UTF-16 in the
// registry.
class TRegistryKey {
 public:
  // Opens subKey with the access mask, creating it (non-volatile) when create is set.
  TRegistryKey(const std::string& subKey, REGSAM access, bool create,
               HKEY root = HKEY_CURRENT_USER);
  ~TRegistryKey();
  TRegistryKey(const TRegistryKey&) = delete;
  TRegistryKey& operator=(const TRegistryKey&) = delete;

  bool IsOpen() const { return FKey != nullptr; }
  // The result code of opening the key and of the last WriteText or
  // DeleteValue: 0
  // (ERROR_SUCCESS) or the system's error code.
  LONG Result() const { return FResult; }
  std::vector<std::string> ValueNames() const;
  bool ValueExists(const std::string& name) const;
  // REG_SZ and REG_EXPAND_SZ (not expanded) as text; empty data of any type is
  // the empty text; other types raise "Invalid registry data type: "<name>"".
  std::string ReadText(const std::string& name) const;
  // A REG_DWORD value; false for a value of another type or none.
  bool ReadNumber(const std::string& name, DWORD& number) const;
  bool WriteText(const std::string& name, const std::string& text);
  bool DeleteValue(const std::string& name);

 private:
  HKEY FKey = nullptr;
  LONG FResult = ERROR_SUCCESS;
};

}  // namespace mervane
