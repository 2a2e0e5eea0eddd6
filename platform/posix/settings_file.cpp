// The settings key on Linux: $XDG_CONFIG_HOME/VESTRA/Mervane.conf, one
// name=value line per value, in enumeration order. The administrator's values
// are a file of the same form under $XDG_CONFIG_DIRS.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/settings_key.h"
#include "base/ascii_case.h"
#include "platform/posix/xdg_paths.h"

namespace mervane {

namespace {

const char* const SettingsFileName = "/VESTRA/Mervane.conf";

std::string SettingsDir() {
  return XdgConfigHome() + "/VESTRA";
}
std::string SettingsPath() {
  return XdgConfigHome() + SettingsFileName;
}

std::string ErrnoText() {
  return std::error_code(errno, std::generic_category()).message();
}

// Raises the save error for the file, with errno's text as the reason.
[[noreturn]] void FailToSave() {
  ThrowSettingsNotSaved(SettingsPath(), ErrnoText());
}

class TSettingsFile : public ISettingsKey {
 public:
  TSettingsFile(std::string path, bool forWriting)
      : FPath(std::move(path)), FForWriting(forWriting) {}

  // False with errno saying why when the file cannot be read.
  bool Load() {
    std::ifstream in(FPath, std::ios::binary);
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
    if (in.bad()) return false;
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
    // A line break would start a line of its own, read as a setting at the
    // next start; no setting needs a control byte.
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(name.begin(), name.end(), control) || name.find('=') != std::string::npos ||
        std::any_of(text.begin(), text.end(), control))
      ThrowSettingsNotSaved(FPath, "the value " + name + " holds a line break or a control byte");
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
    if (FDirty && !WriteFileAtomically(FPath, Serialize())) FailToSave();
    FDirty = false;
  }

  std::string Where() const override { return FPath; }

 private:
  std::string Serialize() const {
    std::string out;
    for (const auto& value : FValues) out += value.first + "=" + value.second + "\n";
    return out;
  }

  std::string FPath;
  bool FForWriting;
  bool FDirty = false;
  std::vector<std::pair<std::string, std::string>> FValues;
};

// The folders of $XDG_CONFIG_DIRS in order (only absolute ones count), or
// /etc/xdg when it names none.
std::vector<std::string> XdgConfigDirs() {
  std::vector<std::string> dirs;
  const char* list = std::getenv("XDG_CONFIG_DIRS");
  std::string text = list ? list : "";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string dir = text.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    start = end + 1;
  }
  if (dirs.empty()) dirs.push_back("/etc/xdg");
  return dirs;
}

}  // namespace

std::unique_ptr<ISettingsKey> OpenSettingsKey(bool forWriting) {
  auto key = std::make_unique<TSettingsFile>(SettingsPath(), forWriting);
  if (key->Load()) return key;
  if (!forWriting) return nullptr;
  // Creating the key: an empty file appears even when nothing is written.
  if (!MakeDirs(SettingsDir()) || !WriteFileAtomically(SettingsPath(), std::string())) FailToSave();
  return key;
}

std::unique_ptr<ISettingsKey> OpenPolicyKey() {
  for (const std::string& dir : XdgConfigDirs()) {
    const std::string path = dir + SettingsFileName;
    struct stat st;
    int why = 0;
    if (stat(path.c_str(), &st) != 0) {
      why = errno;
      if (why == ENOENT || why == ENOTDIR) continue;
    } else if (S_ISDIR(st.st_mode)) {
      why = EISDIR;
    } else {
      auto key = std::make_unique<TSettingsFile>(path, false);
      if (key->Load()) return key;
      why = errno;
    }
    // The first folder that has it decides, readable or not.
    throw std::runtime_error("Could not read the administrator's settings " + path + ": " +
                             std::error_code(why, std::generic_category()).message());
  }
  return nullptr;
}

}  // namespace mervane
