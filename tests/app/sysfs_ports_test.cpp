#include "platform/posix/sysfs_ports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace mervane {
namespace {

namespace fs = std::filesystem;

// A small sysfs and /dev as the kernel and udev lay them out: two USB
// adapters (one with a serial number), a legacy 8250 port with no UART behind
// it, a virtual terminal, and a USB tty whose device node is gone.
class FakeDeviceTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mervane-sysfs-XXXXXX";
    Root = mkdtemp(pattern);
    const fs::path usb = "sys/devices/pci0000:00/0000:00:14.0/usb1";
    Usb("ttyUSB0", usb / "1-2", {"1a86", "7523", "USB Serial", ""}, "1-2:1.0/ttyUSB0");
    Usb("ttyACM0", usb / "1-3", {"0403", "6001", "Card Reader", "A50285BI"}, "1-3:1.0");
    Usb("ttyUSB9", usb / "1-4", {"10c4", "ea60", "CP2102", ""}, "1-4:1.0/ttyUSB9");
    Dir("sys/devices/platform/serial8250");
    Dir("sys/bus/platform/drivers/serial8250");
    Link("sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
    TtyClass("ttyS0", "../../../devices/platform/serial8250");
    Dir("sys/devices/virtual/tty/tty0");
    Dir("sys/class/tty/tty0");  // no device link
    for (const char* node : {"ttyUSB0", "ttyACM0", "ttyS0", "tty0"})
      File(fs::path("dev") / node, "");
    Dir("dev/serial/by-id");
    Link("dev/serial/by-id/usb-FTDI_Card_Reader_A50285BI-if00", "../../ttyACM0");
  }
  void TearDown() override { fs::remove_all(Root); }

  struct UsbDevice {
    const char* Vendor;
    const char* Product;
    const char* Name;
    const char* Serial;
  };

  void Usb(const char* tty, const fs::path& device, UsbDevice about, const fs::path& port) {
    File(device / "idVendor", about.Vendor);
    File(device / "idProduct", about.Product);
    File(device / "product", about.Name);
    if (*about.Serial) File(device / "serial", about.Serial);
    const fs::path interface = device / port.begin()->string();
    File(interface / "bInterfaceNumber", "00");
    Dir(device / port);
    TtyClass(tty, "../../../" + (device / port).lexically_relative("sys").string());
  }
  void TtyClass(const char* tty, const std::string& target) {
    Dir(fs::path("sys/class/tty") / tty);
    Link(fs::path("sys/class/tty") / tty / "device", target);
  }
  void Dir(const fs::path& path) { fs::create_directories(Root / path); }
  void File(const fs::path& path, const std::string& text) {
    Dir(path.parent_path());
    std::ofstream(Root / path) << text << "\n";
  }
  void Link(const fs::path& path, const std::string& target) {
    fs::create_symlink(target, Root / path);
  }
  std::string Dev(const char* node) const { return (Root / "dev" / node).string(); }

  fs::path Root;
};

TEST_F(FakeDeviceTree, UsbPortsAreDescribedByTheirDeviceAndOnlyRealTtysAreListed) {
  const std::vector<TComPortInfo> ports = ListSysfsPorts(Root.string(), "");
  std::vector<std::string> texts;
  for (const TComPortInfo& port : ports) texts.push_back(ComPortText(port));
  const std::string byId = Dev("serial/by-id/usb-FTDI_Card_Reader_A50285BI-if00");
  EXPECT_EQ(texts, (std::vector<std::string>{
                       byId + " — Card Reader (0403:6001)",
                       Dev("ttyACM0") + " — Card Reader (0403:6001)",
                       Dev("ttyUSB0") + " — USB Serial (1A86:7523)",
                   }));
  ASSERT_EQ(ports.size(), 3u);
  // The stable link is the same device: the same identity.
  EXPECT_EQ(ComPortIdentity(ports[0]), "0403:6001#A50285BI");
  EXPECT_EQ(ComPortIdentity(ports[1]), "0403:6001#A50285BI");
  // Without a serial number, where it is plugged in.
  EXPECT_EQ(ComPortIdentity(ports[2]), "1A86:7523@1-2:1.0");
}

TEST_F(FakeDeviceTree, ALegacyPortWithoutHardwareIsListedOnlyWhenTheSettingsNameIt) {
  for (const std::string& configured : {std::string("COM1"), Dev("ttyS0")}) {
    const std::vector<TComPortInfo> ports = ListSysfsPorts(Root.string(), configured);
    const auto com1 = std::find_if(ports.begin(), ports.end(),
                                   [](const TComPortInfo& port) { return port.Name == "COM1"; });
    ASSERT_NE(com1, ports.end()) << configured;
    EXPECT_EQ(ComPortText(*com1), "COM1");
    EXPECT_EQ(ComPortIdentity(*com1), "");
  }
  EXPECT_EQ(ListSysfsPorts(Root.string(), "COM2").size(), 3u);
}

// This machine's own ports: a pty is not a serial port, and every port listed
// names a device that is there.
TEST(SysfsPorts, OnThisMachineEveryPortListedIsThereAndNoPtyIsAmongThem) {
  for (const TComPortInfo& port : ListComPortInfos()) {
    EXPECT_EQ(port.Name.rfind("/dev/pts/", 0), std::string::npos) << port.Name;
    if (port.Name.rfind("COM", 0) != 0) {
      EXPECT_TRUE(fs::exists(port.Name)) << port.Name;
    }
  }
}

}  // namespace
}  // namespace mervane
