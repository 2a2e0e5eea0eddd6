#include "app/com_ports.h"
#include "tests/win32/fake_pnp_port.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace mervane {
namespace {

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// MS-DOS device names defined for the test's lifetime.
class DosDevices {
 public:
  explicit DosDevices(std::vector<std::string> names) : FNames(std::move(names)) {
    for (const auto& name : FNames)
      DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), "\\Device\\Null");
  }
  ~DosDevices() {
    for (const auto& name : FNames)
      DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                       name.c_str(), "\\Device\\Null");
  }

 private:
  std::vector<std::string> FNames;
};

TEST(ListComPorts, TakesUpperCaseComNamesSortedWithoutRegardToCaseAndReplacesTheList) {
  DosDevices devices({"COMb", "COMA", "Comz", "NUL0"});
  std::vector<std::string> list{"stale entry"};
  ListComPorts(list);
  auto has = [&](const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  EXPECT_TRUE(has("COMA"));
  EXPECT_TRUE(has("COMb"));
  EXPECT_FALSE(has("Comz"));
  EXPECT_FALSE(has("stale entry"));
  for (const auto& name : list) EXPECT_EQ(name.substr(0, 3), "COM") << name;
  // COMA before COMb (a byte-wise sort would put b's upper-case neighbours first).
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), LessIgnoringCase));
  EXPECT_LT(std::find(list.begin(), list.end(), "COMA"),
            std::find(list.begin(), list.end(), "COMb"));
}

// Ports that no Plug and Play driver reports (Wine's, a DOS device name) are
// listed by name alone: nothing describes them and they have no identity.
TEST(ListComPorts, APortNoDriverDescribesIsListedByItsBareName) {
  DosDevices devices({"COMX"});
  bool found = false;
  for (const TComPortInfo& port : ListComPortInfos()) {
    if (port.Name != "COMX") continue;
    found = true;
    EXPECT_EQ(ComPortText(port), "COMX");
    EXPECT_EQ(ComPortIdentity(port), "");
  }
  EXPECT_TRUE(found);
}

// The Ports class as Windows fills it for a plugged-in adapter: the port is
// described by its friendly name and ids, and keeps its serial number.
TEST(ListComPorts, APortTheDeviceManagerListsComesWithItsDeviceAndIdentity) {
  const TPnpPort record{"COM96", "USB Serial Port (COM96)", "USB\\VID_0403&PID_6001&REV_0600",
                        "USB\\VID_0403&PID_6001\\MERVANE96", ""};
  ASSERT_TRUE(test::AddFakePnpPort(record));
  bool found = false;
  for (const TComPortInfo& port : ListComPortInfos()) {
    if (port.Name != "COM96") continue;
    found = true;
    EXPECT_EQ(ComPortText(port), "COM96 — USB Serial Port (0403:6001)");
    EXPECT_EQ(ComPortIdentity(port), "0403:6001#MERVANE96");
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(test::RemoveFakePnpPort(record.InstanceId));
  for (const TComPortInfo& port : ListComPortInfos()) EXPECT_NE(port.Name, "COM96");
}

}  // namespace
}  // namespace mervane
