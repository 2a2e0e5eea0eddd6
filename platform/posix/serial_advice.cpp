// Advice for a device that would not open: on Linux a USB reader is most
// often refused because the user is not in the group that owns the device
// (dialout on Debian and Ubuntu, uucp elsewhere), or taken by another
// process (brltty claims common USB serial chips; ModemManager probes new
// ports). The owning group and the holding process are looked up, not guessed.

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "serial/serial_comm.h"

namespace mervane {

namespace {

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string UserName() {
  const passwd* user = getpwuid(geteuid());
  return user ? user->pw_name : "$USER";
}

// Whether this process runs with group gid (its own or a supplementary one).
bool ProcessHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

// Whether the group database lists the user in the group (joined, but the
// session started before).
bool ListedInGroup(const group& entry, const std::string& user) {
  for (char** member = entry.gr_mem; member && *member; ++member)
    if (user == *member) return true;
  return false;
}

std::string PermissionAdvice(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  const group* owner = getgrgid(st.st_gid);
  const std::string user = UserName();
  if (!owner || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
    const passwd* ownerUser = getpwuid(st.st_uid);
    return "Открывать " + path + " может только его владелец (" +
           (ownerUser ? std::string(ownerUser->pw_name) : std::to_string(st.st_uid)) +
           "): попросите администратора дать доступ правилом udev с GROUP=\"dialout\", "
           "MODE=\"0660\" и добавить вас в группу dialout.";
  }
  const std::string name = owner->gr_name;
  if (ListedInGroup(*owner, user) && !ProcessHasGroup(st.st_gid))
    return "Пользователь " + user + " уже в группе " + name +
           ", но вошёл в систему раньше: выйдите из системы и войдите снова.";
  return "Открывать " + path + " могут члены группы " + name +
         ". Добавьте пользователя в группу командой «sudo usermod -aG " + name + " " + user +
         "» и войдите в систему заново.";
}

// "brltty (PID 812)" for every other process that has path open; processes
// of other users cannot be looked into and are not named.
std::vector<std::string> Holders(const std::string& path) {
  std::vector<std::string> holders;
  const std::string target = RealPath(path);
  if (target.empty()) return holders;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return holders;
  while (dirent* process = readdir(proc)) {
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    bool holds = false;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char link[PATH_MAX];
      const ssize_t n = readlink((fdDir + "/" + fd->d_name).c_str(), link, sizeof link - 1);
      if (n > 0 && target == std::string(link, static_cast<std::size_t>(n))) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (!holds) continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
    holders.push_back((name.empty() ? std::string("?") : name) + " (PID " + pid + ")");
  }
  closedir(proc);
  return holders;
}

std::string BusyAdvice(const std::string& path) {
  const std::vector<std::string> holders = Holders(path);
  std::string who;
  for (const std::string& holder : holders) who += (who.empty() ? "" : ", ") + holder;
  return (who.empty() ? "Порт " + path +
                            " занят другой программой (её не видно: возможно, она запущена "
                            "другим пользователем). "
                      : "Порт " + path + " занят другой программой: " + who + ". ") +
         "Закройте её, и считыватель подключится сам. Службы brltty и ModemManager "
         "захватывают USB-переходники; как их отвадить, сказано в README.";
}

}  // namespace

std::string OpenFailureAdvice(const std::string& path, std::int32_t code) {
  if (code == EACCES || code == EPERM) return PermissionAdvice(path);
  if (code == EBUSY) return BusyAdvice(path);
  return {};
}

}  // namespace mervane
