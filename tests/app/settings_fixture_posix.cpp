#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/app/settings_fixture.h"

namespace mervane::test {

namespace {
std::string ConfigHome() {
  return getenv("XDG_CONFIG_HOME");
}
std::string SettingsPath() {
  return ConfigHome() + "/VESTRA/Mervane.conf";
}
}  // namespace

void UseScratchSettingsLocation() {
  static std::string dir = [] {
    char pattern[] = "/tmp/mervane-test-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("XDG_STATE_HOME", dir.c_str(), 1);  // the agent's log, when a test starts one
  // Never the machine's own administrator's values: a folder without the
  // file, one that is not absolute, the one the tests write, one after it.
  const std::string dirs = dir + "/xdg-empty:relative/xdg:" + dir + "/xdg:" + dir + "/xdg-later";
  setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
}

std::string PolicyDir() {
  return std::string(getenv("XDG_STATE_HOME")) + "/xdg";
}

void RemovePolicy() {
  for (const char* dir : {"/xdg", "/xdg-empty", "/xdg-later"})
    std::filesystem::remove_all(std::string(getenv("XDG_STATE_HOME")) + dir);
}

bool PutPolicyValue(const std::string& name, const std::string& data, TRawKind kind) {
  if (kind != TRawKind::String) return false;
  std::filesystem::create_directories(PolicyDir() + "/VESTRA");
  std::ofstream(PolicyDir() + "/VESTRA/Mervane.conf", std::ios::app) << name << "=" << data << "\n";
  return true;
}

void RemoveSettingsKey() {
  unlink(SettingsPath().c_str());
}

void CreateEmptySettingsKey() {
  (void)system(("mkdir -p '" + ConfigHome() + "/VESTRA'").c_str());
  std::ofstream(SettingsPath(), std::ios::trunc);
}

// A file where the settings folder belongs: nothing can be made inside it.
std::string MakeSettingsKeyUnwritable() {
  std::filesystem::remove_all(ConfigHome() + "/VESTRA");
  std::ofstream(ConfigHome() + "/VESTRA");
  return SettingsPath();
}

void MakeSettingsKeyWritable() {
  std::filesystem::remove(ConfigHome() + "/VESTRA");
}

// A file where the autostart folder belongs.
std::string MakeAutorunUnwritable() {
  std::filesystem::remove_all(ConfigHome() + "/autostart");
  std::ofstream(ConfigHome() + "/autostart");
  return ConfigHome() + "/autostart";
}

void MakeAutorunWritable() {
  std::filesystem::remove(ConfigHome() + "/autostart");
}

bool PutRawValue(const std::string& name, const std::string& data, TRawKind kind) {
  if (kind != TRawKind::String) return false;
  std::ofstream(SettingsPath(), std::ios::app) << name << "=" << data << "\n";
  return true;
}

std::vector<TRawValue> RawValues() {
  std::vector<TRawValue> values;
  std::ifstream in(SettingsPath());
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    values.push_back({line.substr(0, eq), line.substr(eq + 1), TRawKind::String});
  }
  return values;
}

}  // namespace mervane::test
