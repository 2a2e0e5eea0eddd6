// The serial ports present on Linux: every tty that the kernel ties to a
// device (real UARTs, USB adapters), plus the stable names under
// /dev/serial/by-id. Legacy 8250 ports that answer no hardware are left out.

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/serial.h>
#include <algorithm>
#include <set>

#include "app/com_ports.h"
#include "base/ascii_case.h"

namespace mervane {

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// An 8250-style port with no UART behind it reports type PORT_UNKNOWN.
bool PlatformPortAnswers(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  bool answers = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  close(fd);
  return answers;
}

}  // namespace

void ListComPorts(std::vector<std::string>& list) {
  std::set<std::string> found;
  for (const std::string& name : Entries("/sys/class/tty")) {
    std::string base = "/sys/class/tty/" + name;
    struct stat st {};
    if (stat((base + "/device").c_str(), &st) != 0) continue;  // virtual terminals, ptys
    std::string path = "/dev/" + name;
    if (access(path.c_str(), F_OK) != 0) continue;
    char driver[256] = {};
    ssize_t n = readlink((base + "/device/driver").c_str(), driver, sizeof driver - 1);
    std::string driverName = n > 0 ? std::string(driver, static_cast<std::size_t>(n)) : "";
    if (driverName.find("serial8250") != std::string::npos && !PlatformPortAnswers(path)) continue;
    // ttyS<n-1> is what COMn names on this system.
    if (name.rfind("ttyS", 0) == 0 && name.size() > 4 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos)
      found.insert("COM" + std::to_string(std::stoi(name.substr(4)) + 1));
    else
      found.insert(path);
  }
  for (const std::string& name : Entries("/dev/serial/by-id"))
    found.insert("/dev/serial/by-id/" + name);

  std::vector<std::string> sorted(found.begin(), found.end());
  std::stable_sort(sorted.begin(), sorted.end(), LessIgnoringAsciiCase);
  list = std::move(sorted);
}

}  // namespace mervane
