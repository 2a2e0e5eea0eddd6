// The serial ports present on Linux: every tty that the kernel ties to a
// device (real UARTs, USB adapters), plus the stable names under
// /dev/serial/by-id. Legacy 8250 ports that answer no hardware are left out
// unless the settings name one. A USB port is described by the USB device it
// belongs to: the sysfs folder above the tty that holds idVendor and idProduct.

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/serial.h>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "app/com_ports.h"
#include "base/ascii_case.h"
#include "platform/posix/sysfs_ports.h"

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

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first line of a sysfs attribute, without its line end; empty when absent.
std::string Attribute(const std::string& dir, const char* name) {
  std::ifstream file(dir + "/" + name);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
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

// What the USB device above a tty's device folder tells: ids, product name,
// serial number, and where it is plugged in (the interface folder's name,
// such as 1-2:1.0, tells hub, socket and interface apart).
void DescribeUsb(const std::string& sysRoot, std::string dir, TComPortInfo& port) {
  std::string interfaceName;
  while (dir.size() > sysRoot.size() && dir.compare(0, sysRoot.size(), sysRoot) == 0) {
    if (interfaceName.empty() && Exists(dir + "/bInterfaceNumber")) interfaceName = BaseName(dir);
    if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
      port.VendorId = AsciiUpper(Attribute(dir, "idVendor"));
      port.ProductId = AsciiUpper(Attribute(dir, "idProduct"));
      port.Description = Attribute(dir, "product");
      if (port.Description.empty()) port.Description = Attribute(dir, "manufacturer");
      port.Serial = Attribute(dir, "serial");
      port.UsbPath = interfaceName.empty() ? BaseName(dir) : interfaceName;
      return;
    }
    dir.resize(dir.rfind('/'));
  }
}

// ttyS<n> is what COMn names on this system; any other tty is named by its path.
std::string PortName(const std::string& tty, const std::string& path) {
  if (tty.rfind("ttyS", 0) == 0 && tty.size() > 4 && tty.size() < 9 &&
      tty.find_first_not_of("0123456789", 4) == std::string::npos)
    return "COM" + std::to_string(std::stoi(tty.substr(4)) + 1);
  return path;
}

}  // namespace

std::vector<TComPortInfo> ListSysfsPorts(const std::string& root, const std::string& configured) {
  const std::string base = root == "/" ? std::string() : root;
  const std::string sysRoot = RealPath(base + "/sys");
  const std::string classDir = base + "/sys/class/tty";
  const std::string devDir = base + "/dev";

  std::vector<std::pair<std::string, TComPortInfo>> found;  // tty name, port
  for (const std::string& tty : Entries(classDir)) {
    const std::string device = RealPath(classDir + "/" + tty + "/device");
    if (device.empty()) continue;  // virtual terminals, ptys
    const std::string path = devDir + "/" + tty;
    if (!Exists(path)) continue;
    TComPortInfo port;
    port.Name = PortName(tty, path);
    const std::string driver = BaseName(RealPath(classDir + "/" + tty + "/device/driver"));
    if (driver.find("serial8250") != std::string::npos && port.Name != configured &&
        path != configured && !PlatformPortAnswers(path))
      continue;
    if (!sysRoot.empty()) DescribeUsb(sysRoot, device, port);
    found.emplace_back(tty, std::move(port));
  }

  std::vector<TComPortInfo> ports;
  for (const auto& [tty, port] : found) ports.push_back(port);
  // The stable names describe the tty they lead to.
  for (const std::string& link : Entries(devDir + "/serial/by-id")) {
    TComPortInfo port;
    port.Name = devDir + "/serial/by-id/" + link;
    // udev links them as ../../ttyUSB0: the link's own target names the tty.
    char target[PATH_MAX];
    const ssize_t n = readlink(port.Name.c_str(), target, sizeof target - 1);
    const std::string tty = n > 0 ? BaseName(std::string(target, static_cast<std::size_t>(n))) : "";
    for (const auto& [name, known] : found)
      if (name == tty) {
        std::string stable = std::move(port.Name);
        port = known;
        port.Name = std::move(stable);
      }
    ports.push_back(std::move(port));
  }
  SortComPorts(ports);
  return ports;
}

std::vector<TComPortInfo> ListComPortInfos(const std::string& configured) {
  // MERVANE_DEVICE_ROOT puts another tree in place of / (a test's fake
  // sysfs and device folders); nothing else reads it.
  const char* root = std::getenv("MERVANE_DEVICE_ROOT");
  return ListSysfsPorts(root && *root ? root : "/", configured);
}

}  // namespace mervane
