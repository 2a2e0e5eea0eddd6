// The settings key on Windows: HKCU\SOFTWARE\VESTRA\Mervane.
#include "app/settings_key.h"
#include "platform/win32/registry_key.h"
#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

const char* const SettingsSubKey = "SOFTWARE\\VESTRA\\Mervane";

// The key's full name and the system's text for code, as a save error.
[[noreturn]] void FailToSave(LONG code) {
  std::string reason = WindowsErrorText(static_cast<std::uint32_t>(code));
  if (reason.empty()) reason = "error " + std::to_string(code);
  ThrowSettingsNotSaved(std::string("HKEY_CURRENT_USER\\") + SettingsSubKey, reason);
}

class TRegistrySettings : public ISettingsKey {
 public:
  TRegistrySettings(REGSAM access, bool create) : FKey(SettingsSubKey, access, create) {}
  bool IsOpen() const { return FKey.IsOpen(); }
  LONG Result() const { return FKey.Result(); }
  std::vector<std::string> ValueNames() override { return FKey.ValueNames(); }
  std::string ReadText(const std::string& name) override { return FKey.ReadText(name); }
  void WriteText(const std::string& name, const std::string& text) override {
    if (!FKey.WriteText(name, text)) FailToSave(FKey.Result());
  }

 private:
  TRegistryKey FKey;
};

}  // namespace

std::unique_ptr<ISettingsKey> OpenSettingsKey(bool forWriting) {
  auto key = forWriting ? std::make_unique<TRegistrySettings>(KEY_ALL_ACCESS, true)
                        : std::make_unique<TRegistrySettings>(KEY_READ, false);
  if (key->IsOpen()) return key;
  if (forWriting) FailToSave(key->Result());
  return nullptr;
}

}  // namespace mervane
