// The serial ports present on Windows: every COMn name the system knows
// (QueryDosDevice: also ports that no Plug and Play driver reports, such as
// Wine's), described by the device manager's Ports class where it lists them
// (SetupAPI: friendly name, hardware id, instance id, location).

#include "app/com_ports.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

// Beyond this the system is not answering sensibly; give up rather than grow forever.
constexpr std::size_t MaxBufferSize = 64u * 1024 * 1024;

// The device manager's "Ports (COM & LPT)" class.
constexpr GUID PortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::vector<std::string> DosComNames() {
  std::vector<char> buffer(0xFFFF);
  DWORD stored = 0;
  for (;;) {
    stored = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size() - 1));
    if (stored != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    if (buffer.size() * 2 > MaxBufferSize) break;
    buffer.resize(buffer.size() * 2);
  }
  const std::size_t n = std::min<std::size_t>(stored, buffer.size() - 1);
  buffer[n] = '\0';

  std::vector<std::string> names;
  for (std::size_t at = 0; at < n;) {
    const std::size_t length = strnlen(buffer.data() + at, n - at);
    if (length >= 3 && std::memcmp(buffer.data() + at, "COM", 3) == 0)
      names.emplace_back(buffer.data() + at, length);
    at += length + 1;
  }
  return names;
}

// A text property of a device; for a list of texts, the first one.
std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[1024] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - 2 * sizeof(wchar_t), nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ))
    return {};
  return WideToUtf8(buffer);
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t buffer[256] = {};
  DWORD type = 0, size = sizeof buffer - sizeof(wchar_t);
  const bool read = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
                    type == REG_SZ;
  RegCloseKey(key);
  return read ? WideToUtf8(buffer) : std::string();
}

std::vector<TPnpPort> PnpPorts() {
  std::vector<TPnpPort> ports;
  HDEVINFO set = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    TPnpPort port;
    port.PortName = PortName(set, device);
    if (port.PortName.rfind("COM", 0) != 0) continue;  // printer ports share the class
    port.FriendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
    if (port.FriendlyName.empty()) port.FriendlyName = Property(set, device, SPDRP_DEVICEDESC);
    port.HardwareId = Property(set, device, SPDRP_HARDWAREID);
    port.Location = Property(set, device, SPDRP_LOCATION_INFORMATION);
    wchar_t instance[512] = {};
    if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr))
      port.InstanceId = WideToUtf8(instance);
    ports.push_back(std::move(port));
  }
  SetupDiDestroyDeviceInfoList(set);
  return ports;
}

}  // namespace

std::vector<TComPortInfo> ListComPortInfos(const std::string&) {
  std::vector<TComPortInfo> ports;
  for (const TPnpPort& record : PnpPorts()) ports.push_back(DescribePnpPort(record));
  // Described ports first, so that dropping repeated names keeps the description.
  for (std::string& name : DosComNames()) {
    TComPortInfo port;
    port.Name = std::move(name);
    ports.push_back(std::move(port));
  }
  SortComPorts(ports);
  return ports;
}

}  // namespace mervane
