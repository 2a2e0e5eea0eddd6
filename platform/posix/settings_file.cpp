// The settings key on Linux: $XDG_CONFIG_HOME/VESTRA/Mervane.conf, one
// name=value line per value, in enumeration order.
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/settings_key.h"
#include "base/ascii_case.h"
#include "platform/posix/xdg_paths.h"

namespace mervane {

namespace {

std::string SettingsDir() {
  return XdgConfigHome() + "/VESTRA";
}
std::string SettingsPath() {
  return SettingsDir() + "/Mervane.conf";
}

// Raises the save error for the file, with errno's text as the reason.
[[noreturn]] void FailToSave() {
  ThrowSettingsNotSaved(SettingsPath(), std::error_code(errno, std::generic_category()).message());
}

class TSettingsFile : public ISettingsKey {
 public:
  explicit TSettingsFile(bool forWriting) : FForWriting(forWriting) {}

  bool Load() {
    std::ifstream in(SettingsPath(), std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) {
        FValues.emplace_back(line, std::string());
      } else {
        FValues.emplace_back(line.substr(0, eq), line.substr(eq + 1));
      }
    }
    return true;
  }

  std::vector<std::string> ValueNames() override {
    std::vector<std::string> names;
    for (const auto& value : FValues) names.push_back(value.first);
    return names;
  }

  std::string ReadText(const std::string& name) override {
    for (const auto& value : FValues) {
      if (SameIgnoringAsciiCase(value.first, name)) return value.second;
    }
    return std::string();
  }

  void WriteText(const std::string& name, const std::string& text) override {
    if (!FForWriting) return;
    FDirty = true;
    for (auto& value : FValues) {
      if (SameIgnoringAsciiCase(value.first, name)) {
        value = {name, text};
        return;
      }
    }
    FValues.emplace_back(name, text);
  }

  void Commit() override {
    if (FDirty && !WriteFileAtomically(SettingsPath(), Serialize())) FailToSave();
    FDirty = false;
  }

 private:
  std::string Serialize() const {
    std::string out;
    for (const auto& value : FValues) out += value.first + "=" + value.second + "\n";
    return out;
  }

  bool FForWriting;
  bool FDirty = false;
  std::vector<std::pair<std::string, std::string>> FValues;
};

}  // namespace

std::unique_ptr<ISettingsKey> OpenSettingsKey(bool forWriting) {
  auto key = std::make_unique<TSettingsFile>(forWriting);
  if (key->Load()) return key;
  if (!forWriting) return nullptr;
  // Creating the key: an empty file appears even when nothing is written.
  if (!MakeDirs(SettingsDir()) || !WriteFileAtomically(SettingsPath(), std::string())) FailToSave();
  return key;
}

}  // namespace mervane
