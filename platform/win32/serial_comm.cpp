// The serial layer on Windows: the communications API on \\.\COMn, opened for
// overlapped use so that a wait (WaitCommEvent) is waited on together with a
// stop event and can be ended from another thread.

#include "serial/serial_comm.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

static_assert(ISerialComm::NoTimeout == INFINITE);

std::int32_t Code() {
  DWORD code = GetLastError();
  return code != 0 ? static_cast<std::int32_t>(code) : static_cast<std::int32_t>(ERROR_GEN_FAILURE);
}

// Wine's comm-event wait on a pty may stay pending when bytes come, and end
// only when the mask is cleared, if at all. There the layer says at once that
// it cannot watch the line, and the driver looks at the input queue instead.
bool WaitsUnreliable() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

void ToDcb(const TLineState& state, DCB& d) {
  d.DCBlength = state.DCBlength;
  d.BaudRate = state.BaudRate;
  std::uint32_t f = state.Flags;
  d.fBinary = (f & dcb::fBinary) != 0;
  d.fParity = (f & dcb::fParity) != 0;
  d.fOutxCtsFlow = (f & dcb::fOutxCtsFlow) != 0;
  d.fOutxDsrFlow = (f & dcb::fOutxDsrFlow) != 0;
  d.fDtrControl = (f & dcb::DtrControlMask) >> dcb::DtrControlShift;
  d.fDsrSensitivity = (f & dcb::fDsrSensitivity) != 0;
  d.fTXContinueOnXoff = (f & dcb::fTXContinueOnXoff) != 0;
  d.fOutX = (f & dcb::fOutX) != 0;
  d.fInX = (f & dcb::fInX) != 0;
  d.fErrorChar = (f & dcb::fErrorChar) != 0;
  d.fNull = (f & dcb::fNull) != 0;
  d.fRtsControl = (f & dcb::RtsControlMask) >> dcb::RtsControlShift;
  d.fAbortOnError = (f & dcb::fAbortOnError) != 0;
  d.XonLim = state.XonLim;
  d.XoffLim = state.XoffLim;
  d.ByteSize = state.ByteSize;
  d.Parity = state.Parity;
  d.StopBits = state.StopBits;
  d.XonChar = state.XonChar;
  d.XoffChar = state.XoffChar;
  d.ErrorChar = state.ErrorChar;
  d.EofChar = state.EofChar;
  d.EvtChar = state.EvtChar;
}

void FromDcb(const DCB& d, TLineState& state) {
  state.DCBlength = d.DCBlength;
  state.BaudRate = d.BaudRate;
  std::uint32_t f = 0;
  if (d.fBinary) f |= dcb::fBinary;
  if (d.fParity) f |= dcb::fParity;
  if (d.fOutxCtsFlow) f |= dcb::fOutxCtsFlow;
  if (d.fOutxDsrFlow) f |= dcb::fOutxDsrFlow;
  f |= (static_cast<std::uint32_t>(d.fDtrControl) << dcb::DtrControlShift) & dcb::DtrControlMask;
  if (d.fDsrSensitivity) f |= dcb::fDsrSensitivity;
  if (d.fTXContinueOnXoff) f |= dcb::fTXContinueOnXoff;
  if (d.fOutX) f |= dcb::fOutX;
  if (d.fInX) f |= dcb::fInX;
  if (d.fErrorChar) f |= dcb::fErrorChar;
  if (d.fNull) f |= dcb::fNull;
  f |= (static_cast<std::uint32_t>(d.fRtsControl) << dcb::RtsControlShift) & dcb::RtsControlMask;
  if (d.fAbortOnError) f |= dcb::fAbortOnError;
  state.Flags = f;
  state.XonLim = d.XonLim;
  state.XoffLim = d.XoffLim;
  state.ByteSize = d.ByteSize;
  state.Parity = d.Parity;
  state.StopBits = d.StopBits;
  state.XonChar = d.XonChar;
  state.XoffChar = d.XoffChar;
  state.ErrorChar = d.ErrorChar;
  state.EofChar = d.EofChar;
  state.EvtChar = d.EvtChar;
}

class TWin32SerialComm : public ISerialComm {
 public:
  // Manual reset: a stop stays set for every later wait until the next open.
  TWin32SerialComm() : FStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~TWin32SerialComm() override {
    Close();
    if (FStop != nullptr) CloseHandle(FStop);
  }
  TWin32SerialComm(const TWin32SerialComm&) = delete;
  TWin32SerialComm& operator=(const TWin32SerialComm&) = delete;

  std::int32_t Open(const std::string& path) override {
    if (FHandle != INVALID_HANDLE_VALUE) return ERROR_ALREADY_EXISTS;
    SetLastError(0);
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Code();
    FHandle = handle;
    if (FStop != nullptr) ResetEvent(FStop);  // a stop belonged to the last open's reader
    return 0;
  }

  bool IsOpen() const override { return FHandle != INVALID_HANDLE_VALUE; }
  std::uint64_t NativeHandle() const override {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(FHandle));
  }

  std::int32_t Close() override {
    if (FHandle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    BOOL ok = CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    return ok ? 0 : Code();
  }

  std::int32_t SetMask(std::uint32_t mask) override {
    if (mask == 0 && FWaiting.load()) FCancelled.store(true);
    return SetCommMask(FHandle, mask) ? 0 : Code();
  }

  std::int32_t SetupQueues(std::uint32_t inputQueue, std::uint32_t outputQueue) override {
    return SetupComm(FHandle, inputQueue, outputQueue) ? 0 : Code();
  }

  std::int32_t SetTimeouts() override {
    // Not MAXDWORD for the interval: with it, reads would return at once even
    // when nothing waits.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0xFFFF;
    return SetCommTimeouts(FHandle, &timeouts) ? 0 : Code();
  }

  std::int32_t GetLineState(TLineState& state) override {
    DCB d{};
    d.DCBlength = sizeof d;
    if (!GetCommState(FHandle, &d)) return Code();
    FromDcb(d, state);
    return 0;
  }

  std::int32_t SetLineState(const TLineState& state) override {
    DCB d{};
    ToDcb(state, d);
    return SetCommState(FHandle, &d) ? 0 : Code();
  }

  std::int32_t Escape(std::uint32_t function) override {
    return EscapeCommFunction(FHandle, function) ? 0 : Code();
  }

  std::int32_t ModemStatus(std::uint32_t& status) override {
    DWORD bits = 0;
    BOOL ok = GetCommModemStatus(FHandle, &bits);
    status = bits;
    return ok ? 0 : Code();
  }

  std::int32_t Purge(std::uint32_t flags) override {
    return PurgeComm(FHandle, flags) ? 0 : Code();
  }

  std::int32_t Flush() override { return FlushFileBuffers(FHandle) ? 0 : Code(); }

  std::int32_t ClearError(std::uint32_t& flags, std::int32_t* inputQueue) override {
    DWORD errors = 0;
    COMSTAT status{};
    BOOL ok = ClearCommError(FHandle, &errors, inputQueue ? &status : nullptr);
    flags = ok ? errors : 0;
    if (!ok) return Code();
    if (inputQueue) *inputQueue = static_cast<std::int32_t>(status.cbInQue);
    return 0;
  }

  TWaitOutcome WaitEvent(std::uint32_t, std::uint32_t timeoutMs, std::uint32_t& events,
                         std::int32_t& code) override {
    events = 0;
    if (Stopped()) return TWaitOutcome::Cancelled;
    if (WaitsUnreliable()) return TWaitOutcome::Event;  // no event: the driver looks itself
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      code = Code();
      return TWaitOutcome::Failed;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD received = 0;
    TWaitOutcome outcome = TWaitOutcome::Event;
    FCancelled.store(false);
    FWaiting.store(true);
    if (WaitCommEvent(FHandle, &received, &overlapped)) {
      FWaiting.store(false);
      events = received;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      // NoTimeout is INFINITE: asleep until an event, the stop, or the
      // device ends the request.
      HANDLE waits[2] = {event, FStop};
      DWORD woken = WaitForMultipleObjects(FStop != nullptr ? 2 : 1, waits, FALSE, timeoutMs);
      FWaiting.store(false);
      SetCommMask(FHandle, 0);  // ends the request if it is still pending
      DWORD unused = 0;
      BOOL completed = GetOverlappedResult(FHandle, &overlapped, &unused, TRUE);
      events = received;
      if (FCancelled.load() || woken == WAIT_OBJECT_0 + 1) {
        outcome = TWaitOutcome::Cancelled;
      } else if (!completed && woken == WAIT_OBJECT_0) {
        // The device ended the request itself with a failure: it has gone
        // away (an unplugged adapter).
        code = Code();
        outcome = TWaitOutcome::Failed;
      }
    } else {
      FWaiting.store(false);
      code = Code();
      outcome = TWaitOutcome::Failed;
    }
    CloseHandle(event);
    return outcome;
  }

  void StopWaits() override {
    if (FStop != nullptr) SetEvent(FStop);
  }

  TReadOutcome Read(char* buffer, std::int32_t count, std::uint32_t deadlockMs, std::int32_t& got,
                    std::int32_t& code) override {
    got = 0;
    OVERLAPPED overlapped{};
    DWORD read = 0;
    TReadOutcome outcome = TReadOutcome::Done;
    if (!ReadFile(FHandle, buffer, static_cast<DWORD>(count), &read, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        code = Code();
        return TReadOutcome::Failed;
      }
      if (WaitForSingleObject(FHandle, deadlockMs) == WAIT_TIMEOUT) {
        PurgeComm(FHandle, PURGE_RXABORT);
        outcome = TReadOutcome::TimedOut;
      }
      // Waits for the aborted read too: the buffer must not be written to
      // after this call has returned.
      if (!GetOverlappedResult(FHandle, &overlapped, &read, TRUE) &&
          outcome == TReadOutcome::Done) {
        code = Code();
        outcome = TReadOutcome::Failed;
      }
    }
    got = static_cast<std::int32_t>(read);
    return outcome;
  }

 private:
  bool Stopped() const {
    return FStop != nullptr && WaitForSingleObject(FStop, 0) == WAIT_OBJECT_0;
  }

  HANDLE FHandle = INVALID_HANDLE_VALUE;
  HANDLE FStop;
  std::atomic<bool> FWaiting{false};
  std::atomic<bool> FCancelled{false};
};

}  // namespace

std::unique_ptr<ISerialComm> CreateSerialComm() {
  return std::make_unique<TWin32SerialComm>();
}

std::string SystemErrorText(std::int32_t code) {
  return WindowsErrorText(static_cast<std::uint32_t>(code), 255);
}

bool IsMissingDeviceCode(std::int32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_GEN_FAILURE:  // what a vanished USB adapter's handle answers
    case ERROR_DEVICE_NOT_CONNECTED:
      return true;
    default:
      return false;
  }
}

bool IsRefusedSettingCode(std::int32_t code) {
  return code == ERROR_INVALID_PARAMETER;
}

std::string SerialDevicePath(const std::string& name, std::int32_t portNumber) {
  if (portNumber == -1) return name;
  return "\\\\.\\COM" + std::to_string(portNumber + 1);
}

}  // namespace mervane
