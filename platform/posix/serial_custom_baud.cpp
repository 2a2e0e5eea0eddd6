// Kept apart from serial_comm.cpp: the kernel's termios2 header cannot be
// included beside <termios.h>.

#include "platform/posix/serial_custom_baud.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace mervane {

int SetCustomBaudRate(int fd, std::uint32_t rate) {
  termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  // Both rate fields, output and the input copy shifted by IBSHIFT, are emptied first: BOTHER is a
  // code within the CBAUD mask, so bits left from an earlier rate would combine with it into a
  // different code.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

std::uint32_t GetCustomBaudRate(int fd) {
  termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  // Without BOTHER the device runs at a named rate, which is reported as 0, just like a failed
  // ioctl.
  if ((tio.c_cflag & CBAUD) != BOTHER) return 0;
  return tio.c_ospeed;
}

}  // namespace mervane

#else

namespace mervane {

int SetCustomBaudRate(int, std::uint32_t) {
  return EINVAL;
}

std::uint32_t GetCustomBaudRate(int) {
  return 0;
}

}  // namespace mervane

#endif
