// The settings key on Windows: HKCU\SOFTWARE\VESTRA\Mervane.
#include "app/settings_key.h"
#include "platform/win32/registry_key.h"

namespace mervane {

namespace {

class TRegistrySettings : public ISettingsKey {
 public:
  TRegistrySettings(REGSAM access, bool create)
      : FKey("SOFTWARE\\VESTRA\\Mervane", access, create) {}
  bool IsOpen() const { return FKey.IsOpen(); }
  std::vector<std::string> ValueNames() override { return FKey.ValueNames(); }
  std::string ReadText(const std::string& name) override { return FKey.ReadText(name); }
  void WriteText(const std::string& name, const std::string& text) override {
    FKey.WriteText(name, text);
  }

 private:
  TRegistryKey FKey;
};

}  // namespace

std::unique_ptr<ISettingsKey> OpenSettingsKey(bool forWriting) {
  auto key = forWriting ? std::make_unique<TRegistrySettings>(KEY_ALL_ACCESS, true)
                        : std::make_unique<TRegistrySettings>(KEY_READ, false);
  if (!key->IsOpen()) return nullptr;
  return key;
}

}  // namespace mervane
