/*
 * Finds the user's configuration and state folders, creates folder chains and replaces whole
 * files. Both lookups share one resolver that only builds a path, so the folder may not exist yet.
 * WriteFileAtomically creates no parents either: its open fails until something such as MakeDirs
 * has made the folder.
 */
#include "platform/posix/xdg_paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace mervane {

namespace {
// $<variable> when it is absolute, else <home>/<fallback>.
std::string XdgHome(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + fallback;
}
}  // namespace

std::string XdgConfigHome() {
  return XdgHome("XDG_CONFIG_HOME", "/.config");
}

std::string XdgStateHome() {
  return XdgHome("XDG_STATE_HOME", "/.local/state");
}

bool MakeDirs(const std::string& dir) {
  // Starts at 1 so that a leading slash yields no empty name: "/a/b" makes "/a" at 2, then "/a/b"
  // at 4.
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  // mkdir reports EEXIST for a plain file too, so the final path is checked to be a folder.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::string temp = path + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* data = content.data();
  std::size_t left = content.size();
  int why = 0;  // the first failure's errno
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n == 0 ? EIO : errno;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave path naming incomplete
  // content.
  if (!why && fsync(fd) != 0) why = errno;
  if (close(fd) != 0 && !why) why = errno;
  if (!why && rename(temp.c_str(), path.c_str()) != 0) why = errno;
  if (why) {
    // unlink can change errno, so the first failure is put back after it.
    unlink(temp.c_str());
    errno = why;
    return false;
  }
  return true;
}

}  // namespace mervane
