#pragma once

#include <string>
#include <vector>

namespace mervane {

// A serial port present on the system and what is known of the device behind
// it. Only Name is stored (comport.device); the rest describes the port to the
// user and lets the program find its reader again under another name.
struct TComPortInfo {
  std::string Name;         // COM3, /dev/ttyUSB0: what the port is opened by
  std::string Description;  // "USB-SERIAL CH340"; empty when the system names none
  std::string VendorId;     // USB vendor id, four upper-case hex digits; empty: not USB
  std::string ProductId;    // USB product id, likewise
  std::string Serial;       // the device's own serial number; empty when it has none
  std::string UsbPath;      // where it is plugged in (hub and socket), for one without a serial
};

// "COM3 — USB-SERIAL CH340 (1A86:7523)"; the bare name when nothing is known.
// The name comes first, so typing its first letters still picks it in a list.
std::string ComPortText(const TComPortInfo& port);

// What stays the same when the device comes back under another name: vendor
// and product id with the serial number ("1A86:7523#A50285BI") or, without
// one, with the USB path ("1A86:7523@1-2:1.0"). Empty for a port that is not
// a USB device: such a port has no identity beyond its name.
std::string ComPortIdentity(const TComPortInfo& port);

// The "VID:PID" head of an identity; empty when the identity has none.
std::string IdentityDevice(const std::string& identity);

// The serial ports present, sorted by name as text without regard to letter
// case (COM1, COM10, COM2). configured is the port the settings name: a
// legacy port that answers no hardware is listed only when it is that one.
// Empty when the system cannot be asked.
std::vector<TComPortInfo> ListComPortInfos(const std::string& configured = {});

// The names of ListComPortInfos, in its order.
void ListComPorts(std::vector<std::string>& list);

// Sorts ports as ListComPortInfos returns them and drops repeated names.
void SortComPorts(std::vector<TComPortInfo>& ports);

// A port of the Windows device manager's Ports class as SetupAPI reports it.
struct TPnpPort {
  std::string PortName;      // the device key's PortName value: COM3
  std::string FriendlyName;  // "USB-SERIAL CH340 (COM3)"
  std::string HardwareId;    // the first hardware id: USB\VID_1A86&PID_7523&REV_0254
  std::string InstanceId;    // USB\VID_1A86&PID_7523\5&2C4A1E3&0&2
  std::string Location;      // "Port_#0002.Hub_#0001"; may be empty
};

// What a Ports-class record tells of its port: the friendly name without its
// "(COMn)" tail, the USB ids, and the serial number where the device has one
// (Windows makes up an instance id with '&' in it for a device without one).
TComPortInfo DescribePnpPort(const TPnpPort& record);

}  // namespace mervane
