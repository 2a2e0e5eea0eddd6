/*
 * Runs TSerialPort through its life over an in-memory device: opening and configuring, reading
 * lines and frames, failures of the device or of a handler, a reader that will not end, and
 * destruction. Tests feed bytes in through the shared TFakeDevice and read back from it what the
 * port did, such as opens, applied settings, waits and closes. The port reads on a thread of its
 * own and posts to the main thread, so a handler runs while the test pumps with PumpUntil; a test
 * that looks at Texts or Events must pump first. PumpUntil with a condition that stays false
 * simply pumps for the given time, which shows that nothing more happens.
 */
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "serial/line_splitter.h"
#include "tests/serial/fake_serial_comm.h"
#include "tests/support/test_main_thread.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TFakeDevice;
using test::TFakeSerialComm;
using namespace std::chrono_literals;

// A component over the fake device that records what its handler read.
struct TFakePort {
  // Declared before Port because Port's initializer hands it to the fake comm. Sharing it lets a
  // test inspect the device after the port has let it go.
  std::shared_ptr<TFakeDevice> Device = std::make_shared<TFakeDevice>();
  TSerialPort Port{std::make_unique<TSerialDevice>(std::make_unique<TFakeSerialComm>(Device))};
  std::vector<std::string> Texts;
  int Events = 0;

  // The handler captures this, so the object must stay where it was built: a copy's handler would
  // still write to the original.
  TFakePort() {
    Port.RcvLineCRLF = true;
    Port.OnRxData = [this](TSerialPort& sender) {
      ++Events;
      std::string text = sender.ReadData();
      // Events counts each call but Texts keeps just the non-empty reads, so an empty read shows
      // up as a difference between the two.
      if (!text.empty()) Texts.push_back(text);
    };
  }
};

// Turns a raised std::runtime_error into its text so that it can be compared in one line. If
// nothing is raised the fixed text makes the comparison fail readably; an exception of another
// type passes through and fails the test.
std::string ExpectMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(SerialPort, StartsClosedWithTheDefaults) {
  TFakePort fake;
  TSerialPort& port = fake.Port;
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.BaudRate(), br___110);
  EXPECT_EQ(port.DataBits(), db8bits);
  EXPECT_EQ(port.Parity(), pNone);
  EXPECT_EQ(port.FlowControl(), fcNone);
  EXPECT_EQ(port.StopBits(), sbOne);
  EXPECT_EQ(port.Device, "COM1");
  // Asks a fresh port, because the TFakePort constructor has already switched RcvLineCRLF on in
  // the other one.
  EXPECT_FALSE(TSerialPort().RcvLineCRLF);
  EXPECT_FALSE(port.ReaderStopped());
}

TEST(SerialPort, ActiveOpensOnceConfiguresAndClosesOnce) {
  TFakePort fake;
  fake.Port.SetBaudRate(br115200);
  fake.Port.SetActive(false);  // inactive already: nothing happens
  EXPECT_TRUE(fake.Device->Get(&TFakeDevice::Opened).empty());
  fake.Port.SetActive(true);
  fake.Port.SetActive(true);
  EXPECT_TRUE(fake.Port.Active());
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Opened).size(), 1u);
  // One entry means that the open applied all settings together. The numbers are those of the
  // Windows DCB structure, where parity 0 is none and stop bits 0 is one stop bit.
  auto applied = fake.Device->Get(&TFakeDevice::Applied);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].BaudRate, 115200u);
  EXPECT_EQ(applied[0].ByteSize, 8);
  EXPECT_EQ(applied[0].Parity, 0);
  EXPECT_EQ(applied[0].StopBits, 0);
  fake.Port.SetActive(false);
  fake.Port.SetActive(false);
  EXPECT_FALSE(fake.Port.Active());
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Closes), 1);
}

TEST(SerialPort, FailedOpenNamesTheMappedDeviceAndStaysClosed) {
#ifdef _WIN32
  const std::string com7 = "\\\\.\\COM7";
#else
  // COM names count from 1 and the ttyS devices from 0, so COM7 becomes 7 - 1 = 6.
  const std::string com7 = "/dev/ttyS6";
#endif
  TFakePort fake;
  fake.Device->Present = false;
  fake.Port.Device = "COM7";
  EXPECT_EQ(ExpectMessage([&] { fake.Port.SetActive(true); }), "Could not open device " + com7);
  EXPECT_FALSE(fake.Port.Active());
  // An empty name maps to an empty path, so the message ends right after "device ".
  fake.Port.Device = "";
  EXPECT_EQ(ExpectMessage([&] { fake.Port.SetActive(true); }), "Could not open device ");
  EXPECT_FALSE(fake.Port.Active());
  EXPECT_EQ(ExpectMessage([&] { fake.Port.ReadData(); }),
            "ComPort error: can not read from a closed port.");
}

TEST(SerialPort, LineSettingsThatCannotBeSetFailTheOpenAndLeaveItClosed) {
#ifdef _WIN32
  const std::string com3 = "\\\\.\\COM3";
#else
  const std::string com3 = "/dev/ttyS2";
#endif
  const std::string settings =
      "(57600 baud, 8 data bits, parity Mark, stop bits 1, flow control None)";
  // Both cases fail the same call and differ in the code the device answers with. The default
  // RefusedCode must surface as a TLineSettingsRefused, while 5 must surface as another
  // std::runtime_error with its own wording.
  struct Case {
    std::int32_t code;  // what the device answers the change with
    bool refused;       // only other settings mend it
    std::string says;
  } cases[] = {
      {TFakeDevice().RefusedCode, true, ": the device refused the line settings " + settings},
      {5, false, ": the line settings " + settings + " could not be set"},  // failed, not refused
  };
  for (const Case& c : cases) {
    TFakePort fake;
    fake.Device->RefuseLineState = true;
    fake.Device->RefusedCode = c.code;
    fake.Port.Device = "COM3";
    fake.Port.SetBaudRate(br_57600);
    fake.Port.SetParity(pMark);
    std::string message;
    bool refused = false;
    // ExpectMessage would lose the type of the exception, and here the type is what tells a caller
    // whether choosing other settings can help.
    try {
      fake.Port.SetActive(true);
    } catch (const TLineSettingsRefused& e) {
      message = e.what();
      refused = true;
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(message, "Could not open device " + com3 + c.says + ": " + SystemErrorText(c.code));
    EXPECT_FALSE(fake.Port.Active()) << "not reported as connected";
    EXPECT_FALSE(fake.Port.Driver().HandleValid());
    // The settings are applied after the device has been opened, so a failure at that step has to
    // close it again; without that the device would stay held by a port that reports itself
    // closed.
    EXPECT_EQ(fake.Device->Get(&TFakeDevice::Closes), 1) << "the device is let go";

    // Settings it takes: opened as usual.
    {
      std::lock_guard<std::mutex> guard(fake.Device->Lock);
      fake.Device->RefuseLineState = false;
    }
    // The same port object is used again, which shows that a failed open leaves nothing behind
    // that blocks the next one.
    fake.Port.SetActive(true);
    EXPECT_TRUE(fake.Port.Active());
  }
}

TEST(SerialPort, ReadDataAfterCloseRaises) {
  TFakePort fake;
  fake.Port.SetActive(true);
  fake.Port.SetActive(false);
  EXPECT_EQ(ExpectMessage([&] { fake.Port.ReadData(); }),
            "ComPort error: can not read from a closed port.");
}

TEST(SerialPort, SettingsWrittenWhileOpenReconfigureAtOnce) {
  TFakePort fake;
  fake.Port.SetParity(pEven);
  fake.Port.SetActive(true);
  fake.Port.SetBaudRate(br__9600);
  auto applied = fake.Device->Get(&TFakeDevice::Applied);
  // One entry comes from the open and one from SetBaudRate. SetParity ran while the port was
  // closed, so it added none of its own and its value went along with the open.
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1].BaudRate, 9600u);
  EXPECT_EQ(applied[1].Parity, 2) << "the other settings go along";
  fake.Port.SetFlowControl(fcHardware);
  fake.Port.SetFlowControl(fcHardware);  // every write configures again
  fake.Port.SetDataBits(db7bits);
  fake.Port.SetStopBits(sbTwo);
  applied = fake.Device->Get(&TFakeDevice::Applied);
  // The two entries so far plus four writes: flow control twice, data bits and stop bits.
  ASSERT_EQ(applied.size(), 6u);
  // The mask keeps bits 2, 12 and 13. The expected 0x2004 wants bits 2 and 13 set and bit 12
  // clear, and leaves the other flags unchecked.
  EXPECT_EQ(applied[2].Flags & 0x3004, 0x2004u) << "RTS/CTS flow";
  EXPECT_EQ(applied[5].ByteSize, 7);
  EXPECT_EQ(applied[5].StopBits, 2);
  EXPECT_EQ(applied[5].Flags & 0x3004, 0x2004u);
  fake.Port.SetFlowControl(fcXonXoff);
  // The wider mask adds bits 8 and 9. The expected 0x1300 wants bits 8, 9 and 12 set and also bits
  // 2 and 13 clear, so nothing of the hardware setting may remain.
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Applied).back().Flags & 0x3304, 0x1300u);
  fake.Port.SetActive(false);
  fake.Port.SetBaudRate(br_57600);  // closed: stored only
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Applied).size(), 7u);
  EXPECT_EQ(fake.Port.BaudRate(), br_57600);
}

TEST(SerialPort, LinesArriveOnTheMainThreadOnePerEvent) {
  TFakePort fake;
  bool onMain = true;
  // Keeps the recording handler and calls it from the new one, so Texts still fills while the
  // thread is checked.
  auto handler = fake.Port.OnRxData;
  fake.Port.OnRxData = [&](TSerialPort& sender) {
    // Joined with the earlier result, so one call on a wrong thread keeps the flag false whatever
    // follows.
    onMain = onMain && MainThread()->IsMainThread();
    handler(sender);
  };
  fake.Port.SetActive(true);
  fake.Device->Receive("first\r\nsecond\r\n");
  ASSERT_TRUE(PumpUntil([&] { return fake.Texts.size() == 2; }));
  EXPECT_EQ(fake.Texts, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(onMain);
  fake.Port.SetActive(false);
}

TEST(SerialPort, PartialLineDoesNotFloodTheMainThread) {
  TFakePort fake;
  fake.Port.SetActive(true);
  fake.Device->Receive("Em-Marine[0A00] 123,4");  // a reader that has not ended its line
  PumpUntil([] { return false; }, 500ms);
  // A small allowance rather than zero: the point is that 500 ms with a half line waiting must not
  // produce a stream of events.
  EXPECT_LE(fake.Events, 3);
  EXPECT_TRUE(fake.Texts.empty());
  fake.Device->Receive("5678\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !fake.Texts.empty(); }));
  // The two pieces join without a gap: "123,4" and "5678" give "123,45678".
  EXPECT_EQ(fake.Texts[0], "Em-Marine[0A00] 123,45678");
  fake.Port.SetActive(false);
}

// An idle reader must cost no wake-up: it waits without a time-out, and only
// bytes, a failing device or the close end the wait. Where the device layer
// cannot wait (Wine on a pty) it looks at the queue instead, and a close
// still ends it at once.
TEST(SerialPort, AnIdleReaderSleepsUntilBytesComeAndACloseEndsItsWait) {
  for (bool watchesNoEvents : {false, true}) {
    SCOPED_TRACE(watchesNoEvents ? "a layer that cannot wait" : "a layer that waits");
    TFakePort fake;
    fake.Device->WatchesNoEvents = watchesNoEvents;
    for (int round = 0; round < 2; ++round) {  // a reopened port waits the same way
      // Taken before the open so that the difference counts the waits of this round alone; the
      // device's counter runs on over both rounds.
      const int waitsBefore = fake.Device->Get(&TFakeDevice::WaitCalls);
      fake.Port.SetActive(true);
      PumpUntil([] { return false; }, 300ms);
      EXPECT_EQ(fake.Device->Get(&TFakeDevice::WaitCalls) - waitsBefore, 1)
          << "asked once an open, not every 100 ms";
      EXPECT_EQ(fake.Device->Get(&TFakeDevice::LastWaitMs), ISerialComm::NoTimeout);
      fake.Device->Receive("line\r\n");
      // Texts is not cleared between rounds, so round 0 waits for one text and round 1 for two.
      ASSERT_TRUE(PumpUntil([&] { return fake.Texts.size() == 1u + round; }));
      auto started = std::chrono::steady_clock::now();
      fake.Port.SetActive(false);
      // The reader is waiting without a limit at this point, so a quick return proves that the
      // close itself ended the wait.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    }
  }
}

TEST(SerialPort, AFramedReaderWaitsWithoutLimitBetweenFramesAndUntilItsDeadlineWithin) {
  TFakePort fake;
  fake.Port.Framed = true;
  std::vector<TFrameDrop> drops;
  fake.Port.OnFrameDropped = [&](TSerialPort&, TFrameDrop why, const std::string&) {
    drops.push_back(why);
  };
  fake.Port.SetActive(true);
  PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::LastWaitMs), ISerialComm::NoTimeout);
  // The literal is split because a hex escape takes in all hex digits that follow it; written in
  // one piece, "\x02" would swallow the 0A00.
  fake.Device->Receive(
      "\x02"
      "0A00");  // a frame begun whose bytes stop
  // No further byte arrives, so the drop can come only from a wait that ended at the frame's
  // deadline.
  ASSERT_TRUE(PumpUntil([&] { return !drops.empty(); }, 2s));
  EXPECT_EQ(drops, std::vector<TFrameDrop>{TFrameDrop::Cut});
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::LastWaitMs), ISerialComm::NoTimeout)
      << "once the frame is dropped the wait has no limit again";
  fake.Port.SetActive(false);
}

TEST(SerialPort, AVanishedDeviceStopsTheReaderOnceWithItsReason) {
  TFakePort fake;
  std::vector<std::pair<TReaderStop, std::string>> stops;
  fake.Port.OnReaderStopped = [&](TSerialPort&, TReaderStop why, const std::string& error) {
    stops.emplace_back(why, error);
  };
  fake.Port.SetActive(true);
  fake.Device->Receive("partial");
  PumpUntil([] { return false; }, 50ms);
  fake.Device->Vanish();
  ASSERT_TRUE(PumpUntil([&] { return !stops.empty(); }, 2s));
  // Counted after the stop was reported. If the reader went on and retried, the count would grow
  // during the next 300 ms.
  int waits = fake.Device->Get(&TFakeDevice::WaitCalls);
  PumpUntil([] { return false; }, 300ms);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].first, TReaderStop::DeviceFailed);
  EXPECT_EQ(stops[0].second, TSerialDevice::GetErrorDesc(22));
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::WaitCalls), waits) << "the reader has ended";
  // "partial" had no line end, so it is never handed over as a line, not even when the device
  // fails.
  EXPECT_EQ(fake.Events, 0);
  EXPECT_TRUE(fake.Port.ReaderStopped());
  EXPECT_TRUE(fake.Port.Active()) << "open until its owner closes it";
  fake.Port.SetActive(false);
  EXPECT_FALSE(fake.Port.Active());
}

TEST(SerialPort, ClosingWithLinesStillOnTheWayIsQuickAndDropsThem) {
  TFakePort fake;
  fake.Port.SetActive(true);
  fake.Device->Receive("line\r\n");
  // Do not pump: the line is posted to the main thread and waits there.
  std::this_thread::sleep_for(200ms);
  auto started = std::chrono::steady_clock::now();
  fake.Port.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Gives a message posted before the close its chance to run; it must then find the port closed
  // and leave the handler alone.
  PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(fake.Events, 0) << "a closed port raises nothing";
  EXPECT_FALSE(fake.Port.Active());
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Closes), 1);
}

TEST(SerialPort, NoiseWithoutLineEndsIsDroppedWholeOnceAndTheNextLineArrives) {
  TFakePort fake;
  int drops = 0;
  fake.Port.OnLineDropped = [&](TSerialPort&) { ++drops; };
  fake.Port.SetActive(true);
  // 300 * 1024 = 307200 bytes without a line end, enough to make the port give up on the line.
  fake.Device->Receive(std::string(300 * 1024, '~'));
  fake.Device->Receive("~~~\r\nEm-Marine 123,45678\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !fake.Texts.empty(); }));
  // The "~~~" before the line end still belongs to the dropped line. It must go with it, neither
  // counted as a second drop nor delivered as a text.
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(fake.Texts, (std::vector<std::string>{"Em-Marine 123,45678"}));
  fake.Port.SetActive(false);
}

TEST(SerialPort, TheHandlerMayCloseAndReopenThePort) {
  TFakePort fake;
  fake.Port.OnRxData = [&](TSerialPort& sender) {
    ++fake.Events;
    fake.Texts.push_back(sender.ReadData());
    // Closes the port from inside its own event, while that event is still being handled. The
    // first event opens it again and the second leaves it closed, hence two opens in all.
    sender.SetActive(false);
    if (fake.Events == 1) sender.SetActive(true);
  };
  fake.Port.SetActive(true);
  fake.Device->Receive("one\r\n");
  ASSERT_TRUE(PumpUntil([&] { return fake.Events == 1; }));
  fake.Device->Receive("two\r\n");
  ASSERT_TRUE(PumpUntil([&] { return fake.Events == 2; }));
  EXPECT_EQ(fake.Texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(fake.Port.Active());
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Opened).size(), 2u);
}

TEST(SerialPort, AHandlerThatRaisesStopsTheReaderVisibly) {
  TFakePort fake;
  std::string stoppedWith;
  int stops = 0;
  fake.Port.OnRxData = [&](TSerialPort& sender) {
    ++fake.Events;
    sender.ReadData();
    // The text of this exception is what OnReaderStopped receives as its error.
    throw std::runtime_error("relay failed");
  };
  fake.Port.OnReaderStopped = [&](TSerialPort& sender, TReaderStop why, const std::string& error) {
    EXPECT_EQ(why, TReaderStop::HandlerFailed);
    ++stops;
    stoppedWith = error;
    EXPECT_TRUE(sender.ReaderStopped());
  };
  fake.Port.SetActive(true);
  fake.Device->Receive("a\r\n");
  ASSERT_TRUE(PumpUntil([&] { return stops == 1; }));
  EXPECT_EQ(stoppedWith, "relay failed");
  EXPECT_TRUE(fake.Port.ReaderStopped());
  EXPECT_TRUE(fake.Port.Active()) << "the port stays open";
  fake.Device->Receive("b\r\n");
  PumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(fake.Events, 1) << "no reader, no events";

  fake.Port.SetActive(false);  // closing and opening again brings the reader back
  fake.Port.OnRxData = [&](TSerialPort& sender) {
    ++fake.Events;
    fake.Texts.push_back(sender.ReadData());
  };
  fake.Port.SetActive(true);
  EXPECT_FALSE(fake.Port.ReaderStopped());
  fake.Device->Receive("c\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !fake.Texts.empty(); }));
  // "c" in first place also shows that the "b" sent while no reader ran is not delivered after the
  // reopening.
  EXPECT_EQ(fake.Texts[0], "c");
  EXPECT_EQ(stops, 1);
  fake.Port.SetActive(false);
}

TEST(SerialPort, DestroyingAnOpenPortStopsTheReaderAndClosesTheDevice) {
  auto device = std::make_shared<TFakeDevice>();
  {
    TSerialPort port(std::make_unique<TSerialDevice>(std::make_unique<TFakeSerialComm>(device)));
    port.OnRxData = [](TSerialPort& sender) { sender.ReadData(); };
    port.SetActive(true);
    device->Receive("pending\r\n");
    // Sleeps without pumping, so the port is destroyed while its line may still be waiting for the
    // main thread.
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(device->Get(&TFakeDevice::Closes), 1);
  EXPECT_FALSE(device->Get(&TFakeDevice::IsOpen));
}

// Changes the flag under the device's lock and then wakes its waiters, so that a call held inside
// the fake looks at Hangs again. Without the wake-up a stuck reader could stay asleep after the
// flag is cleared.
void SetHangs(TFakeDevice& device, bool hangs) {
  std::lock_guard<std::mutex> guard(device.Lock);
  device.Hangs = hangs;
  device.Changed.notify_all();
}

TEST(SerialPort, AReaderStuckInTheDeviceLayerIsGivenUpOnInTimeAndToldOnce) {
  TFakePort fake;
  int told = 0;
  fake.Port.OnReaderNotEnded = [&](TSerialPort& sender) {
    ++told;
    EXPECT_EQ(&sender, &fake.Port);
  };
  SetHangs(*fake.Device, true);
  fake.Port.SetActive(true);
  // The reader must be inside the device's wait before the close, or it could end early and never
  // get stuck.
  ASSERT_TRUE(PumpUntil([&] { return fake.Device->Get(&TFakeDevice::WaitCalls) > 0; }));

  auto started = std::chrono::steady_clock::now();
  fake.Port.SetActive(false);
  auto waited = std::chrono::steady_clock::now() - started;
  // SetActive(false) blocks until its patience runs out. The lower bound, with 100 ms of slack,
  // shows that it really waited, and the upper one that it gave up.
  EXPECT_GE(waited, std::chrono::milliseconds(TSerialPort::ReaderStopPatienceMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(TSerialPort::ReaderStopPatienceMs) + 2s);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(fake.Port.Active());
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Closes), 0) << "not closed under its reader";
  EXPECT_EQ(ExpectMessage([&] { fake.Port.ReadData(); }),
            "ComPort error: can not read from a closed port.");
  // The old reader still uses the device, so a new open must be refused instead of starting a
  // second reader beside it.
  const std::string refused = ExpectMessage([&] { fake.Port.SetActive(true); });
  EXPECT_EQ(refused.rfind("Could not open device ", 0), 0u) << refused;
  EXPECT_NE(refused.find("has not ended"), std::string::npos) << refused;
  EXPECT_FALSE(fake.Port.Active());

  // The device layer returns: the reader ends, the device is closed once and
  // the port opens and reads again.
  SetHangs(*fake.Device, false);
  // The moment at which the reader ends is not known, so each pass tries to open and swallows the
  // refusal until one attempt succeeds.
  ASSERT_TRUE(PumpUntil([&] {
    try {
      fake.Port.SetActive(true);
    } catch (const std::runtime_error&) {
    }
    return fake.Port.Active();
  }));
  // The single close is the late one that followed the reader's end; the close given up on earlier
  // must not add another.
  EXPECT_EQ(fake.Device->Get(&TFakeDevice::Closes), 1);
  fake.Device->Receive("line\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !fake.Texts.empty(); }));
  EXPECT_EQ(fake.Texts, std::vector<std::string>{"line"});
  fake.Port.SetActive(false);
  EXPECT_EQ(told, 1);
}

TEST(SerialPort, DestroyingAPortWhoseReaderIsStuckLeavesTheDeviceToTheReader) {
  auto device = std::make_shared<TFakeDevice>();
  SetHangs(*device, true);
  {
    TSerialPort port(std::make_unique<TSerialDevice>(std::make_unique<TFakeSerialComm>(device)));
    port.OnReaderNotEnded = [](TSerialPort&) { ADD_FAILURE() << "told from the destructor"; };
    port.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return device->Get(&TFakeDevice::WaitCalls) > 0; }));
  }
  // The port is gone but its reader still sits in the device, so closing it here would pull it
  // away from a running call.
  EXPECT_TRUE(device->Get(&TFakeDevice::IsOpen));
  SetHangs(*device, false);
  // Once released, the reader ends and the device gets closed although no port exists any more.
  ASSERT_TRUE(PumpUntil([&] { return !device->Get(&TFakeDevice::IsOpen); }));
  EXPECT_EQ(device->Get(&TFakeDevice::Closes), 1);
}

}  // namespace
}  // namespace mervane
