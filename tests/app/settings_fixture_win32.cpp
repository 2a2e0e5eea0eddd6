/*
 * Puts test values into the registry and reads them back without the settings code under test.
 * User values live under HKEY_CURRENT_USER and the administrator's under HKEY_LOCAL_MACHINE; both
 * are written by one helper that takes the root and path. A missing key and an empty one are
 * different states for the tests, so removing and creating are separate calls.
 */
#include <windows.h>

#include "platform/win32/wide_text.h"
#include "tests/app/settings_fixture.h"

namespace mervane::test {

namespace {
const wchar_t* const KeyPath = L"SOFTWARE\\VESTRA\\Mervane";
const wchar_t* const PolicyPath = L"SOFTWARE\\Policies\\VESTRA\\Mervane";

// Creates the key when it is missing, so callers need no CreateEmptySettingsKey first. For a
// Dword, data must be decimal text, as std::stoul throws on anything that does not start with a
// number.
bool PutValue(HKEY root, const wchar_t* path, const std::string& name, const std::string& data,
              TRawKind kind) {
  HKEY key;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::wstring wname = Utf8ToWide(name);
  LONG rc;
  if (kind == TRawKind::Dword) {
    DWORD value = static_cast<DWORD>(std::stoul(data));
    rc = RegSetValueExW(key, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value);
  } else {
    std::wstring wdata = Utf8ToWide(data);
    // The size is in bytes and counts the closing null: "COM3" is stored as (4 + 1) * 2 = 10
    // bytes.
    rc = RegSetValueExW(key, wname.c_str(), 0, kind == TRawKind::String ? REG_SZ : REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(wdata.c_str()),
                        static_cast<DWORD>((wdata.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}
}  // namespace

// The test program's own Wine prefix: its HKLM is scratch too.
void RemovePolicy() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, PolicyPath);
}

bool PutPolicyValue(const std::string& name, const std::string& data, TRawKind kind) {
  return PutValue(HKEY_LOCAL_MACHINE, PolicyPath, name, data, kind);
}

// The test program runs in the build tree's own Wine prefix: its HKCU is scratch.
void UseScratchSettingsLocation() {}

void RemoveSettingsKey() {
  RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath);
}

void CreateEmptySettingsKey() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
}

// A volatile parent: no lasting key can be created under it.
std::string MakeSettingsKeyUnwritable() {
  // An existing lasting key would merely be opened and the volatile option ignored, so the old one
  // has to go first.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\VESTRA");
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\VESTRA", 0, nullptr, REG_OPTION_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
  return "HKEY_CURRENT_USER\\SOFTWARE\\VESTRA\\Mervane";
}

void MakeSettingsKeyWritable() {
  // Removes the volatile parent itself, not just KeyPath; while it stands, a lasting key below it
  // is refused.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\VESTRA");
}

std::string MakeAutorunUnwritable() {
  return std::string();
}

void MakeAutorunWritable() {}

bool PutRawValue(const std::string& name, const std::string& data, TRawKind kind) {
  return PutValue(HKEY_CURRENT_USER, KeyPath, name, data, kind);
}

std::vector<TRawValue> RawValues() {
  std::vector<TRawValue> values;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  // Stops at the first error, which is normally the end of the list. A name over 255 characters or
  // data over 1024 bytes does not fit the buffers and ends the loop as well.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Set anew in each round, because RegEnumValueW overwrites both lengths with those of the
    // value it read.
    DWORD nameLen = 256, type = 0, size = 0;
    BYTE data[1024];
    size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    TRawValue value{WideToUtf8(std::wstring(name, nameLen)), "", TRawKind::String};
    if (type == REG_DWORD) {
      value.Kind = TRawKind::Dword;
      value.Data = std::to_string(*reinterpret_cast<DWORD*>(data));
    } else {
      value.Kind = type == REG_SZ ? TRawKind::String : TRawKind::ExpandString;
      // The size read is in bytes and usually includes the closing null: 10 bytes make five
      // characters, and "COM3" is left once the null is dropped.
      std::wstring text(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      value.Data = WideToUtf8(text);
    }
    values.push_back(value);
  }
  RegCloseKey(key);
  return values;
}

}  // namespace mervane::test
