// On Windows the version is the fixed file version of the executable's own
// version resource.
#include <windows.h>

#include <vector>

#include "app/app_version.h"
#include "app/autorun_entry.h"

namespace mervane {

// On false, numbers is left as the caller had it, because it is filled only after the last check.
bool ReadExecutableVersion(std::uint16_t (&numbers)[4]) {
  std::string path = ExecutablePathBytes();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, buffer.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoLen = 0;
  // info points into buffer rather than to a copy, so its fields must be read before buffer goes
  // away.
  if (!VerQueryValueA(buffer.data(), "\\", reinterpret_cast<void**>(&info), &infoLen) || !info ||
      infoLen < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  // Each 32-bit half packs two numbers, the high word first: 0x00020005 in dwFileVersionMS gives 2
  // and 5.
  numbers[0] = HIWORD(info->dwFileVersionMS);
  numbers[1] = LOWORD(info->dwFileVersionMS);
  numbers[2] = HIWORD(info->dwFileVersionLS);
  numbers[3] = LOWORD(info->dwFileVersionLS);
  return true;
}

}  // namespace mervane
