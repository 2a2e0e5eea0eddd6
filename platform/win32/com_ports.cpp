#include "app/com_ports.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "base/ascii_case.h"

namespace mervane {

namespace {

// Beyond this the system is not answering sensibly; give up rather than grow forever.
constexpr std::size_t MaxBufferSize = 64u * 1024 * 1024;

}  // namespace

void ListComPorts(std::vector<std::string>& list) {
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

  std::vector<std::string> ports;
  for (std::size_t at = 0; at < n;) {
    const std::size_t length = strnlen(buffer.data() + at, n - at);
    if (length >= 3 && std::memcmp(buffer.data() + at, "COM", 3) == 0)
      ports.emplace_back(buffer.data() + at, length);
    at += length + 1;
  }
  std::stable_sort(ports.begin(), ports.end(), LessIgnoringAsciiCase);
  list = std::move(ports);
}

}  // namespace mervane
