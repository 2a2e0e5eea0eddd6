/*
 * Holds one registry key handle for the life of an object and reads, writes, lists and deletes
 * values through it. The constructor does not throw when the system refuses the key: it keeps the
 * result code and leaves the handle null. Each later operation checks for that null first and
 * answers empty or false. Reads leave the stored code alone, while a write or delete on an open
 * key replaces it.
 */
#include "platform/win32/registry_key.h"

#include <stdexcept>

#include "platform/win32/wide_text.h"

namespace mervane {

TRegistryKey::TRegistryKey(const std::string& subKey, REGSAM access, bool create, HKEY root) {
  std::wstring path = Utf8ToWide(subKey);
  HKEY key = nullptr;
  LONG rc;
  if (create) {
    rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                         &key, nullptr);
  } else {
    rc = RegOpenKeyExW(root, path.c_str(), 0, access, &key);
  }
  FResult = rc;
  if (rc == ERROR_SUCCESS) FKey = key;
}

TRegistryKey::~TRegistryKey() {
  if (FKey) RegCloseKey(FKey);
}

std::vector<std::string> TRegistryKey::ValueNames() const {
  std::vector<std::string> names;
  if (!FKey) return names;
  DWORD count = 0, maxLen = 0;
  if (RegQueryInfoKeyW(FKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxLen,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  // The reported longest length leaves out the terminating zero, hence one more: a longest name of
  // 5 needs 6 characters.
  std::wstring buffer(maxLen + 1, L'\0');
  for (DWORD i = 0; i < count; ++i) {
    // Reset on each pass, because the call overwrites it with the length of the name it copied.
    DWORD len = maxLen + 1;
    if (RegEnumValueW(FKey, i, buffer.data(), &len, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS) {
      names.push_back(WideToUtf8(buffer.substr(0, len)));
    }
  }
  return names;
}

bool TRegistryKey::ValueExists(const std::string& name) const {
  if (!FKey) return false;
  std::wstring wname = Utf8ToWide(name);
  return RegQueryValueExW(FKey, wname.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string TRegistryKey::ReadText(const std::string& name) const {
  if (!FKey) return std::string();
  std::wstring wname = Utf8ToWide(name);
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(FKey, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::string();
  }
  if (size == 0) return std::string();
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    throw std::runtime_error("Invalid registry data type: \"" + name + "\"");
  }
  // The size is in bytes and may be odd, so one spare unit covers the remainder: 7 bytes give 3 +
  // 1 units.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  // A value that grew since the size was asked does not fit, and reads as empty text.
  DWORD got = size;
  if (RegQueryValueExW(FKey, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &got) != ERROR_SUCCESS) {
    return std::string();
  }
  data.resize(got / sizeof(wchar_t));
  // The stored trailing zero, when there is one, is not part of the text.
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return WideToUtf8(data);
}

bool TRegistryKey::ReadNumber(const std::string& name, DWORD& number) const {
  if (!FKey) return false;
  std::wstring wname = Utf8ToWide(name);
  DWORD type = 0, value = 0, size = sizeof value;
  // A value longer than four bytes fails the call itself; number is untouched whenever the answer
  // is false.
  if (RegQueryValueExW(FKey, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return false;
  number = value;
  return true;
}

bool TRegistryKey::WriteText(const std::string& name, const std::string& text) {
  if (!FKey) return false;
  std::wstring wname = Utf8ToWide(name);
  std::wstring wtext = Utf8ToWide(text);
  // The byte count includes the terminating zero: "abc" is stored as 8 bytes.
  FResult =
      RegSetValueExW(FKey, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wtext.c_str()),
                     static_cast<DWORD>((wtext.size() + 1) * sizeof(wchar_t)));
  return FResult == ERROR_SUCCESS;
}

bool TRegistryKey::DeleteValue(const std::string& name) {
  if (!FKey) return false;
  std::wstring wname = Utf8ToWide(name);
  // Deleting a value that does not exist also answers false, with ERROR_FILE_NOT_FOUND kept as the
  // result.
  FResult = RegDeleteValueW(FKey, wname.c_str());
  return FResult == ERROR_SUCCESS;
}

}  // namespace mervane
