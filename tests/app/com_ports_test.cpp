#include "app/com_ports.h"

#include <gtest/gtest.h>

#include <string>

namespace mervane {
namespace {

TEST(ComPorts, ATextNamesThePortFirstThenItsDeviceAndIds) {
  struct Case {
    TComPortInfo Port;
    const char* Text;
  } cases[] = {
      {{"COM3", "USB-SERIAL CH340", "1A86", "7523", "", "Port_#0002.Hub_#0001"},
       "COM3 — USB-SERIAL CH340 (1A86:7523)"},
      {{"COM1", "Communications Port", "", "", "", ""}, "COM1 — Communications Port"},
      {{"/dev/ttyACM0", "", "2341", "0043", "", "1-2:1.0"}, "/dev/ttyACM0 — 2341:0043"},
      {{"COM4", "", "", "", "", ""}, "COM4"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComPortText(c.Port), c.Text) << c.Port.Name;
}

TEST(ComPorts, TheIdentityIsTheUsbDeviceWithItsSerialOrElseWhereItIsPluggedIn) {
  TComPortInfo withSerial{"COM5", "FT232R", "0403", "6001", "A50285BI", "1-2:1.0"};
  TComPortInfo withoutSerial{"COM3", "CH340", "1A86", "7523", "", "1-1.4:1.0"};
  TComPortInfo notUsb{"COM1", "Communications Port", "", "", "", ""};
  EXPECT_EQ(ComPortIdentity(withSerial), "0403:6001#A50285BI");
  EXPECT_EQ(ComPortIdentity(withoutSerial), "1A86:7523@1-1.4:1.0");
  EXPECT_EQ(ComPortIdentity(notUsb), "");
  EXPECT_EQ(IdentityDevice("0403:6001#A50285BI"), "0403:6001");
  EXPECT_EQ(IdentityDevice("1A86:7523@1-1.4:1.0"), "1A86:7523");
  for (const char* odd : {"", "0403:6001", "0403-6001#X", "garbage text"})
    EXPECT_EQ(IdentityDevice(odd), "") << odd;
}

// Records as SetupAPI reports them for common adapters (and Wine's bare port).
TEST(ComPorts, APortsClassRecordGivesNameDescriptionIdsAndSerial) {
  struct Case {
    TPnpPort Record;
    TComPortInfo Port;
  } cases[] = {
      // No serial number: Windows makes up an instance id with '&' in it.
      {{"COM3", "USB-SERIAL CH340 (COM3)", "USB\\VID_1A86&PID_7523&REV_0254",
        "USB\\VID_1A86&PID_7523\\5&2C4A1E3&0&2", "Port_#0002.Hub_#0001"},
       {"COM3", "USB-SERIAL CH340", "1A86", "7523", "", "Port_#0002.Hub_#0001"}},
      // A serial number is the instance id's last part.
      {{"COM7", "Silicon Labs CP210x USB to UART Bridge (COM7)", "USB\\VID_10C4&PID_EA60&REV_0100",
        "USB\\VID_10C4&PID_EA60\\0001", ""},
       {"COM7", "Silicon Labs CP210x USB to UART Bridge", "10C4", "EA60", "0001", ""}},
      // FTDI's own bus puts the serial number among the ids.
      {{"COM5", "USB Serial Port (COM5)", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
        "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", ""},
       {"COM5", "USB Serial Port", "0403", "6001", "A50285BIA", ""}},
      // One interface of a composite device: its id is made up, whatever its last part.
      {{"COM9", "USB Serial Device (COM9)", "USB\\VID_2341&PID_0043&MI_00",
        "USB\\VID_2341&PID_0043&MI_00\\6&1A2B3C&0&0000", ""},
       {"COM9", "USB Serial Device", "2341", "0043", "", "6&1A2B3C&0&0000"}},
      // A built-in port: no USB ids, no identity.
      {{"COM1", "Communications Port (COM1)", "ACPI\\PNP0501", "ACPI\\PNP0501\\0", ""},
       {"COM1", "Communications Port", "", "", "", ""}},
      // A name whose "(COMn)" is not its own keeps its text.
      {{"COM2", "Modem (COM12)", "", "", ""}, {"COM2", "Modem (COM12)", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    const TComPortInfo port = DescribePnpPort(c.Record);
    SCOPED_TRACE(c.Record.InstanceId);
    EXPECT_EQ(port.Name, c.Port.Name);
    EXPECT_EQ(port.Description, c.Port.Description);
    EXPECT_EQ(port.VendorId, c.Port.VendorId);
    EXPECT_EQ(port.ProductId, c.Port.ProductId);
    EXPECT_EQ(port.Serial, c.Port.Serial);
    EXPECT_EQ(port.UsbPath, c.Port.UsbPath);
  }
}

TEST(ComPorts, SortingGoesByNameWithoutRegardToCaseAndKeepsTheFirstOfARepeatedName) {
  std::vector<TComPortInfo> ports{
      {"COM2", "", "", "", "", ""},
      {"COM10", "described", "", "", "", ""},
      {"COM1", "", "", "", "", ""},
      {"COM10", "", "", "", "", ""},
  };
  SortComPorts(ports);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].Name, "COM1");
  EXPECT_EQ(ports[1].Name, "COM10");
  EXPECT_EQ(ports[1].Description, "described");
  EXPECT_EQ(ports[2].Name, "COM2");
}

}  // namespace
}  // namespace mervane
