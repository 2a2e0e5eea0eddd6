#pragma once

#include "app/com_ports.h"

namespace mervane::test {

// A port in the device manager's Ports class that no driver stands behind:
// registered through SetupAPI with the friendly name, hardware id, instance
// id and PortName of record, so that the port list reads it as Windows would
// report a plugged-in adapter. Wine keeps it in the prefix's registry.
bool AddFakePnpPort(const TPnpPort& record);
// Removes the registered device with that instance id; true when it was there.
bool RemoveFakePnpPort(const std::string& instanceId);

}  // namespace mervane::test
