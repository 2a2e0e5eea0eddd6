// The settings key on Windows: HKCU\SOFTWARE\VESTRA\Mervane, and the
// administrator's HKLM\SOFTWARE\Policies\VESTRA\Mervane.
#include <algorithm>
#include <stdexcept>

#include "app/settings_key.h"
#include "platform/win32/registry_key.h"
#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

const char* const SettingsSubKey = "SOFTWARE\\VESTRA\\Mervane";
const char* const PolicySubKey = "SOFTWARE\\Policies\\VESTRA\\Mervane";
const char* const PolicyKeyName = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\VESTRA\\Mervane";

std::string ErrorText(LONG code) {
  std::string reason = WindowsErrorText(static_cast<std::uint32_t>(code));
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

// The key's full name and the system's text for code, as a save error.
[[noreturn]] void FailToSave(LONG code) {
  ThrowSettingsNotSaved(std::string("HKEY_CURRENT_USER\\") + SettingsSubKey, ErrorText(code));
}

class TRegistrySettings : public ISettingsKey {
 public:
  TRegistrySettings(REGSAM access, bool create) : FKey(SettingsSubKey, access, create) {}
  bool IsOpen() const { return FKey.IsOpen(); }
  LONG Result() const { return FKey.Result(); }
  std::vector<std::string> ValueNames() override { return FKey.ValueNames(); }
  std::string ReadText(const std::string& name) override { return FKey.ReadText(name); }
  void WriteText(const std::string& name, const std::string& text) override {
    // Kept alike on both systems: the file store cannot hold a line break,
    // and no setting needs a control byte.
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(name.begin(), name.end(), control) ||
        std::any_of(text.begin(), text.end(), control))
      ThrowSettingsNotSaved(Where(), "the value " + name + " holds a line break or a control byte");
    if (!FKey.WriteText(name, text)) FailToSave(FKey.Result());
  }
  std::string Where() const override { return std::string("HKEY_CURRENT_USER\\") + SettingsSubKey; }

 private:
  TRegistryKey FKey;
};

// Read only. Administrators often write a switch such as websocket.sameuser
// as a DWORD: it reads as its decimal text.
class TPolicyKey : public ISettingsKey {
 public:
  TPolicyKey() : FKey(PolicySubKey, KEY_READ, false, HKEY_LOCAL_MACHINE) {}
  bool IsOpen() const { return FKey.IsOpen(); }
  LONG Result() const { return FKey.Result(); }
  std::vector<std::string> ValueNames() override { return FKey.ValueNames(); }
  std::string ReadText(const std::string& name) override {
    DWORD number = 0;
    if (FKey.ReadNumber(name, number)) return std::to_string(number);
    return FKey.ReadText(name);
  }
  void WriteText(const std::string&, const std::string&) override {}
  std::string Where() const override { return PolicyKeyName; }

 private:
  TRegistryKey FKey;
};

}  // namespace

std::unique_ptr<ISettingsKey> OpenPolicyKey() {
  auto key = std::make_unique<TPolicyKey>();
  if (key->IsOpen()) return key;
  if (key->Result() == ERROR_FILE_NOT_FOUND || key->Result() == ERROR_PATH_NOT_FOUND)
    return nullptr;
  throw std::runtime_error(std::string("Could not read the administrator's settings ") +
                           PolicyKeyName + ": " + ErrorText(key->Result()));
}

std::unique_ptr<ISettingsKey> OpenSettingsKey(bool forWriting) {
  auto key = forWriting ? std::make_unique<TRegistrySettings>(KEY_ALL_ACCESS, true)
                        : std::make_unique<TRegistrySettings>(KEY_READ, false);
  if (key->IsOpen()) return key;
  if (forWriting) FailToSave(key->Result());
  return nullptr;
}

}  // namespace mervane
