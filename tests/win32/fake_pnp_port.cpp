/*
 * Puts a made-up serial port into the Ports class through SetupAPI and takes it out again, so that
 * code listing ports finds a device with a name and ids. Adding builds the device in a temporary
 * device set, registers it, then writes its port name to the device's registry key. Removal finds
 * it by the same instance id.
 */
#include "tests/win32/fake_pnp_port.h"

#include <windows.h>

#include <setupapi.h>

#include "platform/win32/wide_text.h"

namespace mervane::test {

namespace {

constexpr GUID PortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Sizes are in bytes and include the terminator; a list value, such as the hardware ids, needs a
// second zero to end the list.
bool SetText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::wstring text, bool list) {
  text.push_back(L'\0');
  if (list) text.push_back(L'\0');
  return SetupDiSetDeviceRegistryPropertyW(set, &device, property,
                                           reinterpret_cast<const BYTE*>(text.c_str()),
                                           static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

}  // namespace

bool AddFakePnpPort(const TPnpPort& record) {
  // Creating an instance id that is already registered fails, so one left by an earlier run goes
  // first. Usually none is there, hence the ignored result.
  RemoveFakePnpPort(record.InstanceId);
  HDEVINFO set = SetupDiCreateDeviceInfoList(&PortsClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // The chain stops at the first failure; an empty location is skipped and counts as done.
  bool done = SetupDiCreateDeviceInfoW(set, Utf8ToWide(record.InstanceId).c_str(), &PortsClass,
                                       nullptr, nullptr, 0, &device) &&
              SetText(set, device, SPDRP_FRIENDLYNAME, Utf8ToWide(record.FriendlyName), false) &&
              SetText(set, device, SPDRP_HARDWAREID, Utf8ToWide(record.HardwareId), true) &&
              (record.Location.empty() || SetText(set, device, SPDRP_LOCATION_INFORMATION,
                                                  Utf8ToWide(record.Location), false)) &&
              SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
  if (done) {
    // The device key can only be created once the device is registered.
    HKEY key =
        SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    const std::wstring name = Utf8ToWide(record.PortName);
    done = key != INVALID_HANDLE_VALUE &&
           RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                          static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    if (key != INVALID_HANDLE_VALUE) RegCloseKey(key);
  }
  // Frees the set in memory only; the registered device stays until RemoveFakePnpPort.
  SetupDiDestroyDeviceInfoList(set);
  return done;
}

bool RemoveFakePnpPort(const std::string& instanceId) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&PortsClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const bool removed =
      SetupDiOpenDeviceInfoW(set, Utf8ToWide(instanceId).c_str(), nullptr, 0, &device) &&
      SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  return removed;
}

}  // namespace mervane::test
