/*
 * Describes serial ports for display and gives a USB port an identity that can outlast its name.
 * DescribePnpPort turns a Windows device record into a TComPortInfo; ComPortText and
 * ComPortIdentity then read that structure. The identity depends on the ids, serial number and
 * path being filled consistently, so those rules must change together. List helpers sort the
 * ports, drop repeats and extract the names.
 */
#include "app/com_ports.h"

#include <algorithm>
#include <cctype>

#include "base/ascii_case.h"

namespace mervane {

namespace {

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The four hex digits after key ("VID_", "PID_") in text; empty when absent.
std::string HexAfter(const std::string& text, const char* key) {
  // The text is upper-cased before the search, so key must be given in upper case.
  const std::string upper = AsciiUpper(text);
  for (std::size_t at = upper.find(key); at != std::string::npos; at = upper.find(key, at + 1)) {
    const std::size_t start = at + std::char_traits<char>::length(key);
    // The length test comes first, as it keeps the iterators inside the string. An occurrence not
    // followed by four hex digits is skipped and the search goes on.
    if (start + 4 <= upper.size() &&
        std::all_of(upper.begin() + static_cast<long>(start),
                    upper.begin() + static_cast<long>(start + 4), IsHex))
      return upper.substr(start, 4);
  }
  return {};
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  // The rest after the last separator is always added, so n separators give n + 1 parts and an
  // empty text gives one empty part.
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

std::string ComPortText(const TComPortInfo& port) {
  std::string about = port.Description;
  if (!port.VendorId.empty()) {
    const std::string ids = port.VendorId + ":" + port.ProductId;
    // The ids go in brackets only after a description; alone they stand bare, as in "COM3 —
    // 1A86:7523".
    about = about.empty() ? ids : about + " (" + ids + ")";
  }
  return about.empty() ? port.Name : port.Name + " — " + about;
}

std::string ComPortIdentity(const TComPortInfo& port) {
  if (port.VendorId.empty() || port.ProductId.empty()) return {};
  const std::string device = port.VendorId + ":" + port.ProductId;
  // The serial number is preferred because it follows the device to another socket, while the path
  // changes. The marks # and @ tell the two kinds apart, and IdentityDevice relies on them at
  // index 9.
  if (!port.Serial.empty()) return device + "#" + port.Serial;
  if (!port.UsbPath.empty()) return device + "@" + port.UsbPath;
  return {};
}

std::string IdentityDevice(const std::string& identity) {
  // "VID:PID" is nine characters, followed by '#' or '@'.
  if (identity.size() < 10 || identity[4] != ':' || (identity[9] != '#' && identity[9] != '@'))
    return {};
  return identity.substr(0, 9);
}

void SortComPorts(std::vector<TComPortInfo>& ports) {
  // Stable, so among records with the same name the earlier one comes first and is the one kept
  // below. That comparison is exact: COM3 and com3 both stay.
  std::stable_sort(ports.begin(), ports.end(), [](const TComPortInfo& a, const TComPortInfo& b) {
    return LessIgnoringAsciiCase(a.Name, b.Name);
  });
  ports.erase(
      std::unique(ports.begin(), ports.end(),
                  [](const TComPortInfo& a, const TComPortInfo& b) { return a.Name == b.Name; }),
      ports.end());
}

void ListComPorts(std::vector<std::string>& list) {
  std::vector<std::string> names;
  for (TComPortInfo& port : ListComPortInfos()) names.push_back(std::move(port.Name));
  // Replaces the caller's list only once all names are gathered, discarding what it held.
  list = std::move(names);
}

TComPortInfo DescribePnpPort(const TPnpPort& record) {
  TComPortInfo port;
  port.Name = record.PortName;
  port.Description = record.FriendlyName;
  const std::string tail = " (" + record.PortName + ")";
  // A name made up of nothing but the tail is left whole, so the description does not become
  // empty.
  if (port.Description.size() > tail.size() &&
      port.Description.compare(port.Description.size() - tail.size(), tail.size(), tail) == 0)
    port.Description.resize(port.Description.size() - tail.size());

  port.VendorId = HexAfter(record.HardwareId, "VID_");
  port.ProductId = HexAfter(record.HardwareId, "PID_");
  // Both ids are read again together, so a vendor from one record field is never paired with a
  // product from the other.
  if (port.VendorId.empty() || port.ProductId.empty()) {
    port.VendorId = HexAfter(record.InstanceId, "VID_");
    port.ProductId = HexAfter(record.InstanceId, "PID_");
  }
  if (port.VendorId.empty() || port.ProductId.empty()) {
    // One id without the other is dropped. With serial and path empty too, ComPortIdentity answers
    // empty for this port.
    port.VendorId.clear();
    port.ProductId.clear();
    return port;
  }

  // USB\VID_1A86&PID_7523\<serial or a made-up id>;
  // FTDIBUS\VID_0403+PID_6001+<serial>\0000.
  const std::vector<std::string> parts = Split(record.InstanceId, '\\');
  const std::string bus = parts.empty() ? std::string() : AsciiUpper(parts[0]);
  if (parts.size() == 3 && bus == "FTDIBUS") {
    const std::vector<std::string> ids = Split(parts[1], '+');
    // FTDIBUS\VID_0403+PID_6001+A50285BI\0000 splits at + into three, and the third is the serial
    // number.
    if (ids.size() >= 3) port.Serial = ids[2];
  } else if (parts.size() == 3 && bus == "USB" && parts[2].find('&') == std::string::npos &&
             AsciiUpper(parts[1]).find("&MI_") == std::string::npos) {
    // Taken only when the last part has no & and the id names no single interface (&MI_) of a
    // composite device, whose last part is not the device's serial number.
    port.Serial = parts[2];
  }
  // The path is filled only without a serial number: the location first, then the last part of a
  // three-part instance id, else the whole id. 5&2C4A1E3&0&2 thus serves as a path when no
  // location is known.
  if (port.Serial.empty())
    port.UsbPath = !record.Location.empty() ? record.Location
                   : parts.size() == 3      ? parts[2]
                                            : record.InstanceId;
  return port;
}

}  // namespace mervane
