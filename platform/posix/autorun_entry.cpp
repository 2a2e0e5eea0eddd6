// Start at log-on on Linux desktops: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Mervane<suffix>.desktop that starts this executable.
#include "app/autorun_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/posix/xdg_paths.h"

namespace mervane {

namespace {

std::string AutostartDir() {
  return XdgConfigHome() + "/autostart";
}
std::string EntryPath(const std::string& name) {
  return AutostartDir() + "/" + name + ".desktop";
}

// The Exec key's quoting (inside double quotes, backslash before " ` $ and \),
// then the escaping of a string value of the desktop-entry file (\ as \\).
std::string QuoteExec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// what: "save start at log-on to" or "remove start at log-on from"; the
// reason is errno's text.
[[noreturn]] void ThrowNotSet(const char* what, const std::string& where) {
  throw std::runtime_error(std::string("Could not ") + what + " " + where + ": " +
                           std::strerror(errno));
}

}  // namespace

std::string ExecutablePathBytes() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return std::string();
  path.resize(static_cast<std::size_t>(n));
  return path;
}

bool AutorunEntryExists(const std::string& name) {
  struct stat st;
  return stat(EntryPath(name).c_str(), &st) == 0;
}

void WriteAutorunEntry(const std::string& name) {
  if (!MakeDirs(AutostartDir())) ThrowNotSet("save start at log-on to", AutostartDir());
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Мервейн\n"
      "Comment=Mervane: card reader to WebSocket agent\n"
      "Exec=" +
      QuoteExec(ExecutablePathBytes()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (!WriteFileAtomically(EntryPath(name), entry))
    ThrowNotSet("save start at log-on to", EntryPath(name));
}

void DeleteAutorunEntry(const std::string& name) {
  if (unlink(EntryPath(name).c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    ThrowNotSet("remove start at log-on from", EntryPath(name));
}

}  // namespace mervane
