/*
 * Tests TSerialDevice against a fake device held in memory. TFakeDriver joins the two: a test sets
 * up or changes Device, calls Driver, then looks at the returned values, the recorded error, the
 * calls the device saw and the status reports. Several tests measure time or count calls, because
 * a wait must neither spin when the layer below returns at once nor hang after a stop. Where a
 * second thread sends data or cancels, it is joined before its driver goes away.
 */
#include "serial/serial_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/serial/fake_serial_comm.h"

namespace mervane {
namespace {

using test::TFakeDevice;
using test::TFakeSerialComm;

// A driver over the fake device, with the status reports it made.
struct TFakeDriver {
  std::shared_ptr<TFakeDevice> Device = std::make_shared<TFakeDevice>();
  // Before the driver: its destruction reports the close.
  std::vector<std::pair<TSerialStatusReason, std::string>> Reports;
  TSerialDevice Driver;

  // The status callback captures this object, so a TFakeDriver must not be moved once built.
  explicit TFakeDriver(TSerialDeviceOptions options = {})
      : Driver(std::make_unique<TFakeSerialComm>(Device), Watched(std::move(options))) {}
  // Replaces any OnStatus the caller set; the other options go through as given.
  TSerialDeviceOptions Watched(TSerialDeviceOptions options) {
    options.OnStatus = [this](TSerialDevice&, TSerialStatusReason reason,
                              const std::string& value) { Reports.emplace_back(reason, value); };
    return options;
  }
  // A failed ASSERT leaves only this helper, and the calling test runs on.
  void Open() {
    Driver.OpenPort("COM3");
    ASSERT_TRUE(Driver.PortOpen());
  }
};

// The passes a read thread's loop makes in 300 ms while every wait answers
// false: a handful, where a wait without its pause would make thousands.
int ReadLoopPassesIn300Ms(TSerialDevice& driver) {
  // Waits of 100 ms fit about three times into 300 ms; the callers accept up to 5 to allow for
  // timing.
  int passes = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_FALSE(driver.WaitReadable(100));
    ++passes;
  }
  return passes;
}

// Port numbers count from zero, so COM3 is 2, and a name that maps to no numbered port gives -1
// and keeps its own spelling as the path. Only the path of the platform being built is compared.
struct TNameCase {
  const char* Name;
  std::int32_t PortNumber;
  const char* WindowsPath;
  const char* PosixPath;
};

TEST(SerialDevice, DeviceNamesMapToPortNumbersAndPaths) {
  const TNameCase cases[] = {
      {"COM3", 2, "\\\\.\\COM3", "/dev/ttyS2"},
      {"com12", 11, "\\\\.\\COM12", "/dev/ttyS11"},
      {"COM0", -1, "COM0", "COM0"},
      {"COM", -1, "COM", "COM"},
      {"COMX", -1, "COMX", "COMX"},
      {"/dev/ttyS0", 0, "\\\\.\\COM1", "/dev/ttyS0"},
      {"/DEV/TTYS", -2, "\\\\.\\COM-1", "/DEV/TTYS"},
      {"/dev/ttyUSB0", -1, "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/pts/5", -1, "/dev/pts/5", "/dev/pts/5"},
  };
  for (const auto& c : cases) {
    TFakeDriver fake;
    // The mapping is done even when the open fails, and the fake notes the path before it refuses,
    // so no case needs a working port.
    fake.Device->Present = false;
    fake.Driver.OpenPort(c.Name);
    EXPECT_EQ(fake.Driver.PortNumber(), c.PortNumber) << c.Name;
#ifdef _WIN32
    const std::string expected = c.WindowsPath;
#else
    const std::string expected = c.PosixPath;
#endif
    EXPECT_EQ(fake.Driver.DevicePath(), expected) << c.Name;
    EXPECT_EQ(fake.Device->Opened, std::vector<std::string>{expected}) << c.Name;
  }
}

TEST(SerialDevice, FailedOpenKeepsTheReasonAndTheMappedPath) {
  TFakeDriver fake;
  fake.Device->Present = false;
  fake.Driver.OpenPort("COM3");
  EXPECT_FALSE(fake.Driver.HandleValid());
  EXPECT_FALSE(fake.Driver.PortOpen());
  // This is the fake's MissingCode passed on unchanged; its text is the system's own and so is
  // compared with SystemErrorText, not with fixed words.
  EXPECT_EQ(fake.Driver.LastError(), 2);
  EXPECT_EQ(fake.Driver.LastErrorText(), SystemErrorText(2));
  EXPECT_FALSE(fake.Driver.LastErrorText().empty());
  EXPECT_TRUE(fake.Reports.empty()) << "no connect report for a failed open";
}

TEST(SerialDevice, OpenRaisesTheLinesAndCloseDropsThem) {
  TFakeDriver fake;
  fake.Open();
  EXPECT_TRUE(fake.Driver.HandleValid());
  EXPECT_EQ(fake.Device->Escapes, (std::vector<std::uint32_t>{3, 5}));  // RTS on, DTR on
  EXPECT_EQ(fake.Device->Purges, std::vector<std::uint32_t>{15});
  ASSERT_EQ(fake.Reports.size(), 1u);
  EXPECT_EQ(fake.Reports[0].first, SR_Connect);
  EXPECT_EQ(fake.Reports[0].second, fake.Driver.DevicePath());

  fake.Driver.OpenPort("COM4");  // a second open changes nothing
  EXPECT_EQ(fake.Driver.LastError(), ErrAlreadyInUse);
  EXPECT_EQ(fake.Driver.LastErrorText(), "Instance already in use");
  EXPECT_TRUE(fake.Driver.PortOpen());
  // Still one recorded open: the driver refuses the second itself, before asking the device layer.
  EXPECT_EQ(fake.Device->Opened.size(), 1u);

  fake.Driver.ClosePort();
  // The close adds 4 and 6 to what the open sent: RTS off, then DTR off.
  EXPECT_EQ(fake.Device->Escapes, (std::vector<std::uint32_t>{3, 5, 4, 6}));
  EXPECT_EQ(fake.Device->Closes, 1);
  EXPECT_FALSE(fake.Driver.HandleValid());
  EXPECT_EQ(fake.Driver.PortNumber(), -1);

  fake.Driver.ClosePort();  // closed already: only resets and reports
  EXPECT_EQ(fake.Device->Closes, 1);
  EXPECT_EQ(fake.Driver.LastError(), 0);
  EXPECT_EQ(fake.Reports.back().first, SR_Close);
  // One connect and two closes; the refused second open reported nothing.
  EXPECT_EQ(fake.Reports.size(), 3u);
}

TEST(SerialDevice, ControlLineTestRefusesADeviceWithoutDsr) {
  TSerialDeviceOptions options;
  options.TestDSR = true;
  TFakeDriver fake(options);
  fake.Device->ModemBits = 0x10;  // CTS only
  fake.Driver.OpenPort("COM3");
  EXPECT_EQ(fake.Driver.LastError(), ErrNoDeviceAnswer);
  EXPECT_FALSE(fake.Driver.HandleValid());
  EXPECT_FALSE(fake.Driver.PortOpen());
  // The fake did open before its lines were tested, so the driver must have closed it again.
  // Reading the member without Lock is fine here, as no other thread runs.
  EXPECT_FALSE(fake.Device->IsOpen);
}

struct TConfigureCase {
  char Parity;
  bool Software, Hardware;
  std::uint8_t ExpectedParity;
  std::uint32_t ExpectedFlags;
};

TEST(SerialDevice, ConfigureBuildsTheLineStateFlagByFlag) {
  // Read the flags by comparing rows: 0x2 comes with any parity but none, software flow control
  // adds 0x100 and 0x200, and hardware flow control adds 0x4 and puts 0x2000 in place of 0x1000.
  // Upper and lower case parity letters are both taken.
  const TConfigureCase cases[] = {
      {'n', false, false, 0, 0x1 | 0x10 | 0x1000},
      {'E', false, false, 2, 0x1 | 0x2 | 0x10 | 0x1000},
      {'o', false, false, 1, 0x1 | 0x2 | 0x10 | 0x1000},
      {'S', false, false, 4, 0x1 | 0x2 | 0x10 | 0x1000},
      {'x', false, false, 3, 0x1 | 0x2 | 0x10 | 0x1000},  // keeps the device's mark parity
      {'N', true, false, 0, 0x1 | 0x10 | 0x100 | 0x200 | 0x1000},
      {'N', false, true, 0, 0x1 | 0x4 | 0x10 | 0x2000},
      {'N', true, true, 0, 0x1 | 0x4 | 0x10 | 0x100 | 0x200 | 0x2000},
  };
  for (const auto& c : cases) {
    TFakeDriver fake;
    // The value that the unknown letter 'x' must leave in place.
    fake.Device->State.Parity = 3;
    fake.Device->State.Flags = 0xFFFFFFFF;  // nothing of the old flags survives
    fake.Device->State.EofChar = 26;
    fake.Open();
    fake.Driver.Configure(19200, 7, c.Parity, 2, c.Software, c.Hardware);
    // Exactly one line state may be applied, so opening alone sets none. Being an ASSERT, it also
    // guards the index below.
    ASSERT_EQ(fake.Device->Applied.size(), 1u);
    const TLineState& s = fake.Device->Applied[0];
    EXPECT_EQ(s.Parity, c.ExpectedParity) << c.Parity;
    EXPECT_EQ(s.Flags, c.ExpectedFlags) << c.Parity << c.Software << c.Hardware;
    EXPECT_EQ(s.DCBlength, 28u);
    EXPECT_EQ(s.BaudRate, 19200u);
    EXPECT_EQ(s.ByteSize, 7);
    EXPECT_EQ(s.StopBits, 2);
    EXPECT_EQ(s.XonChar, 17);
    EXPECT_EQ(s.XoffChar, 19);
    EXPECT_EQ(s.XonLim, 1024);
    EXPECT_EQ(s.XoffLim, 1024);
    EXPECT_EQ(s.EofChar, 26) << "fields the driver does not set keep the device's values";
    EXPECT_EQ(fake.Driver.LastError(), 0);
  }
}

TEST(SerialDevice, RefusedConfigurationKeepsTheDeviceStateAndRecordsTheReason) {
  TFakeDriver fake;
  fake.Open();
  fake.Device->State.BaudRate = 9600;
  fake.Device->RefuseLineState = true;
  fake.Driver.Configure(123456, 8, 'N', 0, false, false);
  // Compared with the fake's own field because the code differs between Windows and POSIX.
  EXPECT_EQ(fake.Driver.LastError(), fake.Device->RefusedCode);
  EXPECT_EQ(fake.Device->State.BaudRate, 9600u);
}

TEST(SerialDevice, ConfigureOnAClosedDriverRecordsThePlatformFailure) {
  TFakeDriver fake;
  fake.Driver.Configure(9600, 8, 'N', 0, false, false);
  // The fake's answer while closed. Configure passes on the layer's code here, where a read on a
  // closed driver records ErrPortNotOpen.
  EXPECT_EQ(fake.Driver.LastError(), 6);
}

TEST(SerialDevice, ReadReceivedTakesWhatTheQueueHoldsUpToTheLimit) {
  TFakeDriver fake;
  fake.Open();
  fake.Device->Receive("abc\r\ndef");
  std::string bytes;
  // Eight bytes are queued and the limit is 6: the first call takes six, going past the line end
  // inside them, and the second takes the two left.
  EXPECT_TRUE(fake.Driver.ReadReceived(bytes, 6, 0));
  EXPECT_EQ(bytes, "abc\r\nd");
  EXPECT_TRUE(fake.Driver.ReadReceived(bytes, 6, 0));
  EXPECT_EQ(bytes, "ef");
  EXPECT_TRUE(fake.Driver.ReadReceived(bytes, 6, 20)) << "nothing came: no failure";
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(fake.Driver.LastError(), 0);
}

TEST(SerialDevice, DeviceErrorFlagsAreRecordedAfterTheBytesAreRead) {
  // The last three rows raise several flags at once, and the highest of their codes is the one
  // kept: 0x9 is 0x8 with 0x1, so 10001 wins over 9999, and 0xF gives 10002.
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {0x8, 9999},    {0x2, 10000}, {0x1, 10001},   {0x4, 10002},
      {0x100, 10003}, {0x9, 10001}, {0x108, 10003}, {0xF, 10002},
  };
  for (auto [flags, code] : cases) {
    TFakeDriver fake;
    fake.Open();
    fake.Device->Receive("ab\r\n");
    // The fake raises these only when it is read, so a driver that asked for errors just before
    // the read would miss them.
    fake.Device->ReadErrorFlags = flags;
    std::string bytes;
    EXPECT_TRUE(fake.Driver.ReadReceived(bytes, 100, 0)) << "damaged bytes are no failure";
    EXPECT_EQ(bytes, "ab\r\n") << flags;
    EXPECT_EQ(fake.Driver.LastError(), code) << flags;
  }
}

TEST(SerialDevice, ReadThatDoesNotCompleteIsAbortedAfterDeadlockTimeout) {
  TSerialDeviceOptions options;
  // Far below the default of 30000, to keep the test short.
  options.DeadlockTimeout = 50;
  TFakeDriver fake(options);
  fake.Open();
  fake.Device->ReadNeverCompletes = true;
  fake.Device->Receive("abc");
  char buffer[8];
  auto started = std::chrono::steady_clock::now();
  // Nothing is delivered although three bytes are queued, because the fake's read times out
  // without touching them.
  EXPECT_EQ(fake.Driver.ReadBytes(buffer, 3), 0);
  // Slightly under the 50 ms asked for, to leave room for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(45));
  EXPECT_EQ(fake.Driver.LastError(), ErrTimeout);
  EXPECT_EQ(fake.Device->ReadDeadlock, 50u);
  EXPECT_EQ(fake.Reports.back(), std::make_pair(SR_ReadCount, std::string("0")));
}

TEST(SerialDevice, ReadsOnAClosedDriverFailWithoutTouchingTheDevice) {
  TFakeDriver fake;
  char buffer[4];
  EXPECT_EQ(fake.Driver.ReadBytes(buffer, 4), 0);
  EXPECT_EQ(fake.Driver.LastError(), ErrPortNotOpen);
  // Old content shows that the string is emptied even when the read fails.
  std::string bytes = "old";
  EXPECT_FALSE(fake.Driver.ReadReceived(bytes, 4, 0));
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(fake.Driver.LastErrorText(), "Instance not yet connected");
}

TEST(SerialDevice, VanishedDeviceFailsEveryRequestButWaitsStillTakeTheirTime) {
  TFakeDriver fake;
  fake.Open();
  fake.Device->Vanish();
  EXPECT_EQ(fake.Driver.BytesWaiting(), 0);
  EXPECT_EQ(fake.Driver.LastError(), 22);
  // The fake fails each wait at once on a vanished device, so the time must be spent by a pause in
  // the driver.
  EXPECT_LE(ReadLoopPassesIn300Ms(fake.Driver), 5);
  EXPECT_LE(fake.Device->WaitCalls, 5);
  EXPECT_EQ(fake.Driver.LastError(), 22) << "a failed wait keeps its reason";
  std::string bytes;
  // False sets a lost device apart from a quiet line, which gives true with no bytes.
  EXPECT_FALSE(fake.Driver.ReadReceived(bytes, 16, 100)) << "the reader hears the device is gone";
  EXPECT_EQ(fake.Driver.LastError(), 22);
}

TEST(SerialDevice, WaitsThatEndAtOnceWithoutAnEventDoNotSpin) {
  TFakeDriver fake;
  fake.Open();
  fake.Device->WatchesNoEvents = true;
  EXPECT_LE(ReadLoopPassesIn300Ms(fake.Driver), 5);
  // Asked once: a layer that cannot watch the line is not asked on every pass
  // (under Wine each request is a costly round trip).
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::WaitCalls), 1);
  // Data that arrives meanwhile still ends the wait early.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.Device->Receive("x");
  });
  auto started = std::chrono::steady_clock::now();
  // The byte comes after about 50 ms and the limit is 5000, so returning within 2 seconds proves
  // that the data ended the wait.
  EXPECT_TRUE(fake.Driver.WaitReadable(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  sender.join();

  // Once the line has been quiet for a while, the queue is looked at about
  // ten times a second, not a hundred: an idle agent costs next to nothing.
  std::string bytes;
  // Takes the "x" out; left in the queue, it would end the following waits at once.
  ASSERT_TRUE(fake.Driver.ReadReceived(bytes, 16, 100));
  // Lets the line count as quiet before the looks are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const int looksBefore = fake.Device->Get(&TFakeDevice::QueueLooks);
  EXPECT_FALSE(fake.Driver.WaitReadable(1000));
  // Ten looks are expected in the 1000 ms, with some slack. Looking every 10 ms would make about
  // 100.
  EXPECT_LE(fake.Device->Get(&TFakeDevice::QueueLooks) - looksBefore, 15);
  // Data that comes then still ends the wait, a look later.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.Device->Receive("y");
  });
  EXPECT_TRUE(fake.Driver.WaitReadable(5000));
  late.join();
}

TEST(SerialDevice, AWaitThatRunsItsTimeKeepsAskingTheDeviceLayer) {
  TFakeDriver fake;
  fake.Open();
  for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(fake.Driver.WaitReadable(100));
  // Each wait used its full time, so the layer is not taken for one that cannot watch, and every
  // pass asks it once.
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::WaitCalls), 3);
  // Reopened, a layer that could not watch the line is asked again.
  fake.Device->WatchesNoEvents = true;
  EXPECT_FALSE(fake.Driver.WaitReadable(100));
  fake.Driver.ClosePort();
  fake.Device->WatchesNoEvents = false;
  fake.Open();
  EXPECT_FALSE(fake.Driver.WaitReadable(100));
  // Three passes, one wait that came back at once, and one after the reopening make 5.
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::WaitCalls), 5);
}

// A wait without a limit can only be ended from outside, so a stop must not
// be lost when it comes before the wait has begun, whether the layer waits or
// the driver looks at the queue itself; the next open waits again.
TEST(SerialDevice, AStopEndsAWaitWithoutLimitAlsoWhenItCameFirst) {
  for (bool watchesNoEvents : {false, true}) {
    SCOPED_TRACE(watchesNoEvents ? "a layer that cannot wait" : "a layer that waits");
    TFakeDriver fake;
    fake.Device->WatchesNoEvents = watchesNoEvents;
    fake.Open();
    std::string bytes;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fake.Driver.CancelWait();
    });
    // A stopped read is no failure: it returns true with no bytes and records no error.
    EXPECT_TRUE(fake.Driver.ReadReceived(bytes, 16, TSerialDevice::WaitForever));
    stopper.join();
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(fake.Driver.LastError(), 0);
    auto started = std::chrono::steady_clock::now();
    // Nobody is left to cancel this second read, so it would never return if the stop had been
    // used up by the first.
    EXPECT_TRUE(fake.Driver.ReadReceived(bytes, 16, TSerialDevice::WaitForever))
        << "a stop stays until the next open";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

    fake.Driver.ClosePort();
    // Opening again clears the stop, in the fake through FStopped.
    fake.Open();
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fake.Device->Receive("ab");
    });
    // Had the old stop survived, this would return empty before the sender's 100 ms were over, and
    // "ab" would not be found.
    EXPECT_TRUE(fake.Driver.ReadReceived(bytes, 16, TSerialDevice::WaitForever));
    sender.join();
    EXPECT_EQ(bytes, "ab");
  }
}

TEST(SerialDevice, ErrorTextsAndVersion) {
  EXPECT_EQ(TSerialDevice::GetErrorDesc(0), "OK");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(9991), "Port owned by other process");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(9993), "Wrong parameter at call");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(9995), "No device answer detected");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(9996), "Maximal buffer length exceeded");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(9998), "Reading of data failed");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(9999), "Receive framing error");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(10000), "Receive Overrun Error");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(10001), "Receive Queue overflow");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(10002), "Receive Parity Error");
  EXPECT_EQ(TSerialDevice::GetErrorDesc(10003), "Tranceive Queue is full");
  // Code 2 is not one of the driver's own, so the text comes from the system and varies with it.
  // Only its form is checked: not empty, a single line, at most 255 bytes.
  std::string system = TSerialDevice::GetErrorDesc(2);
  EXPECT_FALSE(system.empty());
  EXPECT_EQ(system.find('\n'), std::string::npos);
  EXPECT_LE(system.size(), 255u);
  EXPECT_EQ(TSerialDevice::VersionText(), "Serial device driver 1.0");
  // Never opened, so it shows the starting values: no error, no handle and the default options.
  TSerialDevice fresh(std::make_unique<TFakeSerialComm>(std::make_shared<TFakeDevice>()));
  EXPECT_EQ(fresh.LastErrorText(), "OK");
  EXPECT_EQ(fresh.Handle(), TSerialDevice::InvalidHandle);
  EXPECT_EQ(fresh.Options().DeadlockTimeout, 30000);
  EXPECT_EQ(fresh.Options().InputQueueSize, 4096);
}

}  // namespace
}  // namespace mervane
