/*
 * Drives one serial port through an ISerialComm: opening and closing it, setting the line, waiting
 * for bytes and reading them. OpenPort has to succeed before ReadBytes or ReadReceived will touch
 * the device, and Configure then sets rate and format. ReadReceived looks at the queue, waits in
 * WaitLineEvent if it is empty, and fetches the bytes with ReadBytes. Results travel through
 * FLastError, which nearly every step resets, so it tells of the latest operation and must be read
 * before the next one. CancelWait ends a wait from another thread.
 */
#include "serial/serial_device.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "base/ascii_case.h"
#include "threads/os_thread.h"

namespace mervane {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A whole decimal integer with an optional sign, or fallback.
std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fallback;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    value = value * 10 + (text[i] - '0');
    // Testing after each digit keeps the 64-bit value from overflowing. One more than the 32-bit
    // maximum is let through here so that -2147483648 can be read.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return fallback;
  }
  if (negative) value = -value;
  // Catches 2147483648 without a minus sign, which the bound inside the loop let through.
  if (value > std::numeric_limits<std::int32_t>::max()) return fallback;
  return static_cast<std::int32_t>(value);
}

// Milliseconds of the steady clock, wrapping at 32 bits.
std::uint32_t TickMs() {
  // Callers only subtract two ticks as unsigned numbers, so the wrap does no harm: from 0xFFFFFFF0
  // to 0x10 is still 32 ms.
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// How often a wait that the device layer cannot make looks at the input
// queue: often while data comes, seldom once the line has been quiet for a
// while, because each look is a system call (under Wine a round trip to its
// server) and an idle agent should cost nothing.
constexpr std::uint32_t WaitPollMs = 10;
constexpr std::uint32_t QuietWaitPollMs = 100;
constexpr std::uint32_t QuietAfterMs = 1000;

}  // namespace

TSerialDevice::TSerialDevice() : TSerialDevice(CreateSerialComm()) {}

TSerialDevice::TSerialDevice(std::unique_ptr<ISerialComm> comm, TSerialDeviceOptions options)
    : FOptions(std::move(options)), FComm(std::move(comm)) {}

TSerialDevice::~TSerialDevice() {
  // This also reports SR_Close, so whatever the status handler uses must outlive the device
  // object.
  ClosePort();
}

std::string TSerialDevice::GetErrorDesc(std::int32_t code) {
  switch (code) {
    case 0:
      return "OK";
    case ErrAlreadyOwned:
      return "Port owned by other process";
    case ErrAlreadyInUse:
      return "Instance already in use";
    case ErrWrongParameter:
      return "Wrong parameter at call";
    case ErrPortNotOpen:
      return "Instance not yet connected";
    case ErrNoDeviceAnswer:
      return "No device answer detected";
    case ErrMaxBuffer:
      return "Maximal buffer length exceeded";
    case ErrTimeout:
      return "Timeout during operation";
    case ErrReadFailed:
      return "Reading of data failed";
    case ErrFrame:
      return "Receive framing error";
    case ErrOverrun:
      return "Receive Overrun Error";
    case ErrRxOver:
      return "Receive Queue overflow";
    case ErrRxParity:
      return "Receive Parity Error";
    case ErrTxFull:
      return "Tranceive Queue is full";
    default:
      return SystemErrorText(code);
  }
}

void TSerialDevice::SetError(std::int32_t code) {
  // The text is looked up before the lock is taken, so LastErrorText never waits for a system
  // message to be fetched.
  std::string text = GetErrorDesc(code);
  std::lock_guard<std::mutex> guard(FErrorLock);
  FLastError = code;
  FLastErrorText = std::move(text);
}

std::string TSerialDevice::LastErrorText() const {
  std::lock_guard<std::mutex> guard(FErrorLock);
  return FLastErrorText;
}

void TSerialDevice::ReportStatus(TSerialStatusReason reason, const std::string& value) {
  if (FOptions.OnStatus) FOptions.OnStatus(*this, reason, value);
}

void TSerialDevice::ParsePortNumber(const std::string& name) {
  FPortNumber = -1;
  std::string upper = AsciiUpper(name);
  // COM3 gives 2. A name with no usable number after COM takes the fallback 0 and so ends as -1.
  if (StartsWith(upper, "COM")) FPortNumber = StrToIntDef(upper.substr(3), 0) - 1;
  if (StartsWith(upper, "/DEV/TTYS")) FPortNumber = StrToIntDef(upper.substr(9), -2);
}

void TSerialDevice::SetDTR(bool on) {
  FComm->Escape(on ? ISerialComm::EscSetDtr : ISerialComm::EscClrDtr);
}

void TSerialDevice::SetRTS(bool on) {
  FComm->Escape(on ? ISerialComm::EscSetRts : ISerialComm::EscClrRts);
}

bool TSerialDevice::ControlLinesOk() {
  if (!FOptions.TestDSR && !FOptions.TestCTS) return true;
  // Starting from 0 means that a status call which fills in nothing counts the tested lines as
  // off.
  std::uint32_t status = 0;
  FComm->ModemStatus(status);
  if (FOptions.TestDSR && (status & ISerialComm::ModemDsrOn) == 0) return false;
  if (FOptions.TestCTS && (status & ISerialComm::ModemCtsOn) == 0) return false;
  return true;
}

// True means the caller must stop, and the reason is already in FLastError. The control lines are
// tested anew on each call, so a device switched off after opening is noticed at the next read.
bool TSerialDevice::PortNotReady() {
  if (!FPortOpen) {
    SetError(ErrPortNotOpen);
    return true;
  }
  if (!ControlLinesOk()) {
    SetError(ErrNoDeviceAnswer);
    return true;
  }
  return false;
}

void TSerialDevice::OpenPort(const std::string& name) {
  if (FPortOpen) {
    SetError(ErrAlreadyInUse);
    return;
  }
  FDevicePath = name;
  ParsePortNumber(name);
  FDevicePath = SerialDevicePath(name, FPortNumber);
  SetError(FComm->Open(FDevicePath));
  FHandle = FComm->IsOpen() ? FComm->NativeHandle() : InvalidHandle;
  // A failed open ends here without a status report; the caller learns of it from the last error.
  if (FLastError != 0) return;
  FComm->SetMask(0);
  FComm->SetupQueues(static_cast<std::uint32_t>(FOptions.InputQueueSize), 0);
  FComm->SetTimeouts();
  SetError(0);
  // The lines are tested before FPortOpen is set, so a silent device never counts as open and its
  // handle is given back at once.
  if (!ControlLinesOk()) {
    SetError(ErrNoDeviceAnswer);
    FComm->Close();
    FHandle = InvalidHandle;
    FPortNumber = -1;
  } else {
    FPortOpen = true;
    // Counts as fresh data, so that a polling wait starts at the short interval instead of the
    // quiet one.
    FLastDataMs = TickMs();
    FWaitUnwatched = false;
    // A stop lasts until the next open; without this reset, a CancelWait from the previous session
    // would end the polling waits of this one.
    FWaitsStopped.store(false);
    SetRTS(true);
    SetDTR(true);
    PurgeBuffers();
  }
  // Reached with or without an answer from the device, so the handler has to look at the last
  // error to tell the two apart.
  ReportStatus(SR_Connect, FDevicePath);
}

void TSerialDevice::ClosePort() {
  if (HandleValid()) {
    // Purging and dropping the lines need the open handle, so they come before Close. Output still
    // queued is discarded, not sent.
    PurgeBuffers();
    SetRTS(false);
    SetDTR(false);
    FComm->Close();
  }
  FPortOpen = false;
  FHandle = InvalidHandle;
  FPortNumber = -1;
  SetError(0);
  ReportStatus(SR_Close, FDevicePath);
}

void TSerialDevice::FetchLineState() {
  std::int32_t code = FComm->GetLineState(FLineState);
  if (code != 0) SetError(code);
}

bool TSerialDevice::ApplyLineState() {
  std::int32_t code = FComm->SetLineState(FLineState);
  if (code != 0) SetError(code);
  return code == 0;
}

bool TSerialDevice::Configure(std::int32_t baud, std::int32_t bits, char parity, std::int32_t stop,
                              bool softwareFlow, bool hardwareFlow) {
  FLineState = TLineState{};
  // Reads the present settings first, so fields not assigned below keep the device's values. If
  // the read fails, the error is recorded and the work goes on from what FLineState holds.
  FetchLineState();
  FLineState.DCBlength = LineStateRecordSize;
  FLineState.BaudRate = static_cast<std::uint32_t>(baud);
  FLineState.ByteSize = static_cast<std::uint8_t>(bits);
  // The stop value is stored without conversion, so the caller must pass the code that the line
  // state record uses.
  FLineState.StopBits = static_cast<std::uint8_t>(stop);
  switch (parity) {
    case 'N':
    case 'n':
      FLineState.Parity = NoParity;
      break;
    case 'O':
    case 'o':
      FLineState.Parity = OddParity;
      break;
    case 'E':
    case 'e':
      FLineState.Parity = EvenParity;
      break;
    case 'M':
    case 'm':
      FLineState.Parity = MarkParity;
      break;
    case 'S':
    case 's':
      FLineState.Parity = SpaceParity;
      break;
    default:
      break;  // keeps what the device has
  }
  FLineState.XonChar = 17;
  FLineState.XoffChar = 19;
  // A quarter of the queue for both limits: with 4096 bytes, XOFF goes out when fewer than 1024
  // are free and XON when fewer than 1024 are left unread. The fields have 16 bits, so the quarter
  // must not exceed 65535.
  FLineState.XonLim = static_cast<std::uint16_t>(FOptions.InputQueueSize / 4);
  FLineState.XoffLim = static_cast<std::uint16_t>(FOptions.InputQueueSize / 4);
  // The flags are built from nothing, so none of the fetched ones survive.
  std::uint32_t flags = dcb::fBinary;
  if (softwareFlow) flags |= dcb::fOutX | dcb::fInX;
  if (hardwareFlow)
    flags |= dcb::fOutxCtsFlow | dcb::RtsControlHandshake;
  else
    flags |= dcb::RtsControlEnable;
  flags |= dcb::DtrControlEnable;
  // Tests the stored parity, not the argument, so a parity kept from the device by an unknown
  // letter turns checking on too.
  if (FLineState.Parity != NoParity) flags |= dcb::fParity;
  FLineState.Flags = flags;
  return ApplyLineState();
}

void TSerialDevice::PurgeBuffers() {
  SetError(0);
  std::int32_t code = FComm->Purge(ISerialComm::PurgeTxAbort | ISerialComm::PurgeRxAbort |
                                   ISerialComm::PurgeTxClear | ISerialComm::PurgeRxClear);
  if (code != 0) SetError(code);
}

void TSerialDevice::FlushOutput() {
  SetError(0);
  std::int32_t code = FComm->Flush();
  if (code != 0) SetError(code);
}

// Returns 0 both for an empty queue and for a failed query; only FLastError tells them apart. A
// good query resets the error to 0.
std::int32_t TSerialDevice::BytesWaiting() {
  std::uint32_t flags = 0;
  std::int32_t queued = 0;
  std::int32_t result = 0;
  std::int32_t code = FComm->ClearError(flags, &queued);
  if (code == 0) {
    SetError(0);
    result = queued;
    if (result > 0) FLastDataMs = TickMs();
  } else {
    SetError(code);
  }
  return result;
}

bool TSerialDevice::WaitLineEvent(std::uint32_t mask, std::int32_t timeout) {
  // The mask goes back to 0 however the wait ends, so no request stays pending.
  struct TMaskReset {
    ISerialComm& Comm;
    ~TMaskReset() { Comm.SetMask(0); }
  } maskReset{*FComm};
  std::uint32_t events = 0;
  // The mask is set before the queue is looked at. In the other order, a byte arriving between the
  // two steps would raise no event and the wait would miss it.
  FComm->SetMask(mask);
  SetError(0);
  if (mask == ISerialComm::EvRxChar && BytesWaiting() > 0) return true;
  const bool forever = timeout < 0;
  const std::uint32_t waitMs =
      forever ? ISerialComm::NoTimeout : static_cast<std::uint32_t>(timeout);
  const std::uint32_t started = TickMs();
  // Once the device layer has proved unable to watch the line, later waits for received bytes go
  // straight to polling until the port is opened again.
  if (!FWaitUnwatched || mask != ISerialComm::EvRxChar) {
    std::int32_t code = 0;
    switch (FComm->WaitEvent(mask, waitMs, events, code)) {
      case ISerialComm::TWaitOutcome::Failed:
        // A device that has gone away refuses every request at once; a wait
        // with a limit still takes its time, so that a caller polling in a
        // loop does not spin.
        SetError(code != 0 ? code : ErrReadFailed);
        if (!forever) {
          std::uint32_t elapsed = TickMs() - started;
          if (elapsed < waitMs) SleepMs(waitMs - elapsed);
        }
        return false;
      case ISerialComm::TWaitOutcome::Cancelled:
        return false;
      case ISerialComm::TWaitOutcome::Event:
        break;
    }
    if (mask != 0 && (events & mask) == mask) return true;
    // Only a receive wait that ended without any event goes on to polling. With a limit of 1000
    // ms, an end after 3 ms marks the line as unwatched, while one after 990 ms does not and just
    // polls out the rest.
    if (mask != ISerialComm::EvRxChar || events != 0) return false;
    // No event and nobody ended the wait, well before its time (a wait that
    // ran out may end a tick early): the device layer cannot watch this line
    // (Wine on a pty ends every wait at once).
    if (forever || TickMs() - started < waitMs / 2) FWaitUnwatched = true;
  }
  // Look at the input queue every few milliseconds for the rest of the time
  // instead of spinning, until bytes come, the device fails or a stop.
  for (;;) {
    // StopWaits reaches only waits inside the device layer, so this loop needs its own flag. A
    // stop is noticed after the current sleep, at most about 100 ms later.
    if (FWaitsStopped.load()) return false;
    const std::uint32_t elapsed = TickMs() - started;
    if (!forever && elapsed >= waitMs) return false;
    const std::uint32_t pollMs =
        TickMs() - FLastDataMs < QuietAfterMs ? WaitPollMs : QuietWaitPollMs;
    // The test above ensures elapsed is below waitMs, so the difference cannot wrap. With 30 ms
    // left, a 100 ms poll sleeps only 30.
    SleepMs(forever ? pollMs : std::min<std::uint32_t>(pollMs, waitMs - elapsed));
    if (BytesWaiting() > 0) return true;
    if (FLastError != 0) return false;  // the device has gone away
  }
}

bool TSerialDevice::WaitReadable(std::int32_t timeout) {
  bool result = BytesWaiting() > 0;
  // The second look at the queue catches bytes that came just as the wait ended without success.
  if (!result) result = WaitLineEvent(ISerialComm::EvRxChar, timeout) || BytesWaiting() > 0;
  if (result) ReportStatus(SR_CanRead, "");
  return result;
}

void TSerialDevice::DecodeLineErrors(std::uint32_t flags) {
  // Later tests overwrite earlier ones, so of several flags the last in this order wins: framing
  // and parity together give ErrRxParity.
  if (flags & ISerialComm::CeFrame) FLastError = ErrFrame;
  if (flags & ISerialComm::CeOverrun) FLastError = ErrOverrun;
  if (flags & ISerialComm::CeRxOver) FLastError = ErrRxOver;
  if (flags & ISerialComm::CeRxParity) FLastError = ErrRxParity;
  if (flags & ISerialComm::CeTxFull) FLastError = ErrTxFull;
}

std::int32_t TSerialDevice::ReadBytes(char* buffer, std::int32_t count) {
  if (PortNotReady()) return 0;
  SetError(0);
  std::int32_t got = 0;
  std::int32_t code = 0;
  // A negative setting becomes 0 instead of turning into a huge unsigned wait.
  std::uint32_t deadlock =
      FOptions.DeadlockTimeout > 0 ? static_cast<std::uint32_t>(FOptions.DeadlockTimeout) : 0;
  switch (FComm->Read(buffer, count, deadlock, got, code)) {
    case ISerialComm::TReadOutcome::Done:
      break;
    case ISerialComm::TReadOutcome::TimedOut:
      SetError(ErrTimeout);
      break;
    case ISerialComm::TReadOutcome::Failed:
      SetError(code);
      break;
  }
  std::uint32_t flags = 0;
  FComm->ClearError(flags, nullptr);
  // A line error does not cost the bytes: they are still counted and returned, with FLastError
  // naming the error.
  if (flags != 0) DecodeLineErrors(flags);
  ReportStatus(SR_ReadCount, std::to_string(got));
  return got;
}

// False means the device should be given up; true with empty bytes means that nothing came.
bool TSerialDevice::ReadReceived(std::string& bytes, std::int32_t maxBytes, std::int32_t timeout) {
  bytes.clear();
  if (PortNotReady()) return false;
  std::int32_t queued = BytesWaiting();
  if (FLastError != 0) return false;
  if (queued == 0) {
    // A wait that ran out or was cancelled leaves the error at 0, so it counts as a quiet line and
    // not as a failure.
    if (!WaitLineEvent(ISerialComm::EvRxChar, timeout)) return FLastError == 0;
    queued = BytesWaiting();
    if (FLastError != 0) return false;
    if (queued == 0) return true;
  }
  // Reads no more than is queued, so the read need not wait for further bytes. With 300 queued and
  // maxBytes 256, the other 44 stay for the next call. maxBytes must not be negative.
  bytes.resize(static_cast<std::size_t>(std::min(queued, maxBytes)));
  std::int32_t got = ReadBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  // The range test below needs the line error codes to be numbered in a row, from ErrFrame to
  // ErrTxFull.
  std::int32_t code = FLastError;
  // A read the device did not finish in time, or bytes that came damaged, are
  // no reason to give the device up.
  return code == 0 || code == ErrTimeout || (code >= ErrFrame && code <= ErrTxFull);
}

void TSerialDevice::CancelWait() {
  // The flag is set before the stop, so a reader that is woken and moves on to polling already
  // finds it.
  FWaitsStopped.store(true);
  FComm->StopWaits();
}

}  // namespace mervane
