// The serial layer on POSIX systems: termios for the line (translated by
// termios_settings), poll for the waits, a pipe to end a pending wait from
// another thread, errno as the reason code.

#include "serial/serial_comm.h"

#include "platform/posix/serial_custom_baud.h"
#include "platform/posix/termios_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace mervane {

namespace {

std::int32_t Errno() {
  return errno != 0 ? errno : EIO;
}

class TPosixSerialComm : public ISerialComm {
 public:
  TPosixSerialComm() {
    if (pipe(FWake) == 0) {
      for (int fd : FWake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    } else {
      FWake[0] = FWake[1] = -1;
    }
  }
  ~TPosixSerialComm() override {
    Close();
    for (int fd : FWake)
      if (fd >= 0) ::close(fd);
  }

  std::int32_t Open(const std::string& path) override {
    if (FFd >= 0) return EBUSY;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Errno();
    std::int32_t code = 0;
    // Shared with nobody: a lock for programs that honour it, and the
    // terminal's own exclusive mode for those that do not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
      code = errno == EWOULDBLOCK ? EBUSY : Errno();
    else if (tcgetattr(fd, &FSaved) != 0)
      code = Errno();
    else
      ioctl(fd, TIOCEXCL);
    if (code != 0) {
      ::close(fd);
      return code;
    }
    FFd = fd;
    // A stop belonged to the reader of the last open.
    FStopped.store(false);
    DrainWake();
    termios raw = FSaved;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;  // reads never block: waits are done with poll
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
#if defined(__linux__)
    if (ioctl(fd, TIOCGICOUNT, &FCounts) != 0) FCounts = {};
#endif
    return 0;
  }

  bool IsOpen() const override {
    return FFd >= 0;
  }
  std::uint64_t NativeHandle() const override {
    return static_cast<std::uint64_t>(FFd);
  }

  std::int32_t Close() override {
    if (FFd < 0) return EBADF;
    tcsetattr(FFd, TCSANOW, &FSaved);
    ioctl(FFd, TIOCNXCL);
    ::close(FFd);
    FFd = -1;
    return 0;
  }

  std::int32_t SetMask(std::uint32_t mask) override {
    if (FFd < 0) return EBADF;
    FMask = mask;
    if (mask == 0 && FWaiting.load() && FWake[1] >= 0) {
      char byte = 1;
      [[maybe_unused]] auto written = ::write(FWake[1], &byte, 1);
    }
    return 0;
  }

  std::int32_t SetupQueues(std::uint32_t, std::uint32_t) override {
    return FFd < 0 ? EBADF : 0;  // the kernel sizes its own queues
  }

  std::int32_t SetTimeouts() override {
    return FFd < 0 ? EBADF : 0;  // VMIN = VTIME = 0 since the open
  }

  std::int32_t GetLineState(TLineState& state) override {
    termios tio;
    if (tcgetattr(FFd, &tio) != 0) return Errno();
    // Only what termios holds; the rest of the record stays the caller's.
    const TLineState line = TermiosToLineState(tio);
    state.DCBlength = line.DCBlength;
    state.BaudRate = line.BaudRate != 0 ? line.BaudRate : GetCustomBaudRate(FFd);
    state.ByteSize = line.ByteSize;
    state.Parity = line.Parity;
    state.StopBits = line.StopBits;
    state.Flags = line.Flags;
    state.XonChar = line.XonChar;
    state.XoffChar = line.XoffChar;
    return 0;
  }

  std::int32_t SetLineState(const TLineState& state) override {
    termios tio;
    if (tcgetattr(FFd, &tio) != 0) return Errno();
    const termios previous = tio;
    bool customRate = false;
    if (int code = LineStateToTermios(state, tio, customRate)) return code;
    if (tcsetattr(FFd, TCSANOW, &tio) != 0) return Errno();
    // tcsetattr succeeds when any part of the change was made: a driver that
    // cannot do a size, parity, stop bits, flow or rate keeps its own, which
    // only reading the settings back shows.
    termios taken;
    if (tcgetattr(FFd, &taken) != 0) return Errno();
    if (!SameTermiosLine(taken, tio) || (!customRate && cfgetospeed(&taken) != cfgetospeed(&tio))) {
      tcsetattr(FFd, TCSANOW, &previous);
      return EINVAL;
    }
    if (customRate) {
      if (int code = SetCustomBaudRate(FFd, state.BaudRate)) {
        tcsetattr(FFd, TCSANOW, &previous);  // a refused rate leaves the line as it was
        return code;
      }
    }
    return 0;
  }

  std::int32_t Escape(std::uint32_t function) override {
    int bit = 0;
    unsigned long request = 0;
    switch (function) {
      case EscSetRts:
        bit = TIOCM_RTS;
        request = TIOCMBIS;
        break;
      case EscClrRts:
        bit = TIOCM_RTS;
        request = TIOCMBIC;
        break;
      case EscSetDtr:
        bit = TIOCM_DTR;
        request = TIOCMBIS;
        break;
      case EscClrDtr:
        bit = TIOCM_DTR;
        request = TIOCMBIC;
        break;
      default:
        return EINVAL;
    }
    if (ioctl(FFd, request, &bit) != 0) return Errno();
    return 0;
  }

  std::int32_t ModemStatus(std::uint32_t& status) override {
    status = 0;
    int bits = 0;
    if (ioctl(FFd, TIOCMGET, &bits) != 0) return Errno();
    if (bits & TIOCM_CTS) status |= ModemCtsOn;
    if (bits & TIOCM_DSR) status |= ModemDsrOn;
    return 0;
  }

  std::int32_t Purge(std::uint32_t flags) override {
    if (FFd < 0) return EBADF;
    bool in = flags & PurgeRxClear, out = flags & PurgeTxClear;
    if (!in && !out) return 0;  // nothing pends here that could be aborted
    if (tcflush(FFd, in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH) != 0) return Errno();
    return 0;
  }

  std::int32_t Flush() override {
    if (FFd < 0) return EBADF;
    if (tcdrain(FFd) != 0) return Errno();
    return 0;
  }

  std::int32_t ClearError(std::uint32_t& flags, std::int32_t* inputQueue) override {
    flags = 0;
    if (FFd < 0) return EBADF;
#if defined(__linux__)
    // The driver's error counters stand for the flags: what grew since the
    // last look.
    serial_icounter_struct counts{};
    if (ioctl(FFd, TIOCGICOUNT, &counts) == 0) {
      if (counts.frame != FCounts.frame) flags |= CeFrame;
      if (counts.overrun != FCounts.overrun) flags |= CeOverrun;
      if (counts.buf_overrun != FCounts.buf_overrun) flags |= CeRxOver;
      if (counts.parity != FCounts.parity) flags |= CeRxParity;
      FCounts = counts;
    }
#endif
    if (inputQueue) {
      int queued = 0;
      if (ioctl(FFd, FIONREAD, &queued) != 0) return Errno();
      *inputQueue = queued;
    }
    return 0;
  }

  TWaitOutcome WaitEvent(std::uint32_t mask, std::uint32_t timeoutMs, std::uint32_t& events,
                         std::int32_t& code) override {
    events = 0;
    if (FFd < 0) {
      code = EBADF;
      return TWaitOutcome::Failed;
    }
    FWaiting.store(true);
    struct TDone {
      std::atomic<bool>& Flag;
      ~TDone() { Flag.store(false); }
    } done{FWaiting};
    DrainWake();
    // A mask cleared or a stop asked before the wait began ends it as well.
    if ((FMask.load() & mask & EvRxChar) == 0 || FStopped.load()) return TWaitOutcome::Cancelled;
    const bool forever = timeoutMs == NoTimeout;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      pollfd fds[2] = {{FFd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      int waitMs = -1;  // asleep until the device or the wake descriptor has news
      if (!forever) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        waitMs = left > 0 ? static_cast<int>(std::min<decltype(left)>(left, INT_MAX)) : 0;
      }
      int rc = poll(fds, FWake[0] >= 0 ? 2 : 1, waitMs);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        code = Errno();
        return TWaitOutcome::Failed;
      }
      if (rc == 0) return TWaitOutcome::Event;  // time-out: no event
      if (fds[1].revents != 0) {
        DrainWake();
        return TWaitOutcome::Cancelled;
      }
      int queued = 0;
      if (ioctl(FFd, FIONREAD, &queued) == 0 && queued > 0) {
        events = EvRxChar;
        return TWaitOutcome::Event;
      }
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The device has gone away (unplugged, the other end of a pty closed).
        code = EIO;
        return TWaitOutcome::Failed;
      }
      if (fds[0].revents & POLLIN) {
        events = EvRxChar;
        return TWaitOutcome::Event;
      }
    }
  }

  void StopWaits() override {
    FStopped.store(true);
    if (FWake[1] >= 0) {
      char byte = 1;
      [[maybe_unused]] auto written = ::write(FWake[1], &byte, 1);
    }
  }

  TReadOutcome Read(char* buffer, std::int32_t count, std::uint32_t deadlockMs, std::int32_t& got,
                    std::int32_t& code) override {
    got = 0;
    if (FFd < 0) {
      code = EBADF;
      return TReadOutcome::Failed;
    }
    if (count <= 0) return TReadOutcome::Done;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlockMs);
    for (;;) {
      ssize_t n = ::read(FFd, buffer, static_cast<std::size_t>(count));
      if (n > 0) {
        got = static_cast<std::int32_t>(n);
        return TReadOutcome::Done;
      }
      if (n == 0) {
        code = EIO;  // hang-up: the device has gone away
        return TReadOutcome::Failed;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        code = Errno();
        return TReadOutcome::Failed;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return TReadOutcome::TimedOut;
      pollfd fd{FFd, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
        code = Errno();
        return TReadOutcome::Failed;
      }
    }
  }

 private:
  void DrainWake() {
    char bytes[64];
    while (FWake[0] >= 0 && ::read(FWake[0], bytes, sizeof bytes) > 0) {
    }
  }

  int FFd = -1;
  int FWake[2];
  termios FSaved{};
  std::atomic<std::uint32_t> FMask{0};
  std::atomic<bool> FWaiting{false};
  std::atomic<bool> FStopped{false};
#if defined(__linux__)
  serial_icounter_struct FCounts{};
#endif
};

}  // namespace

std::unique_ptr<ISerialComm> CreateSerialComm() {
  return std::make_unique<TPosixSerialComm>();
}

std::string SystemErrorText(std::int32_t code) {
  char buffer[256];
  std::string text;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  text = strerror_r(code, buffer, sizeof buffer);
#else
  if (strerror_r(code, buffer, sizeof buffer) == 0)
    text = buffer;
  else
    text = "Unknown error " + std::to_string(code);
#endif
  if (text.size() > 255) text.resize(255);
  return text;
}

bool IsMissingDeviceCode(std::int32_t code) {
  // EIO is what a hung-up device (an unplugged adapter, a closed pty) answers.
  return code == ENOENT || code == ENODEV || code == ENXIO || code == EIO;
}

bool IsRefusedSettingCode(std::int32_t code) {
  return code == EINVAL;
}

std::string SerialDevicePath(const std::string& name, std::int32_t portNumber) {
  // Only the COMn names are Windows names; every other name is a path here.
  bool comName = name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') &&
                 (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm');
  if (comName && portNumber != -1) return "/dev/ttyS" + std::to_string(portNumber);
  return name;
}

}  // namespace mervane
