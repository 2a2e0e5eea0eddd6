// The serial port against a real device: a socat pty pair as the card reader
// (opened as COM41 under Wine).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "serial/serial_comm.h"
#include "serial/serial_port.h"
#include "tests/serial/pty_pair.h"
#include "tests/support/test_main_thread.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TPtyPair;
using namespace std::chrono_literals;

// Gives each test a new pty pair and a closed port set to its reader end, in line mode and with a
// recording handler. Tests choose other modes before they open the port. Pair is declared before
// Port, so the port is destroyed first.
class SerialPty : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    Pair = TPtyPair::Create(why);
    // The skip returns from SetUp, so Pair is not dereferenced when it is null, and the test body
    // does not run.
    if (!Pair) GTEST_SKIP() << why;
    Port.Device = Pair->ReaderName();
    Port.SetBaudRate(br115200);
    Port.RcvLineCRLF = true;
    Port.OnRxData = [this](TSerialPort& sender) {
      ++Events;
      std::string text = sender.ReadData();
      // An empty read means an empty line only if the driver reports no error; otherwise the read
      // failed and shows up in Events alone.
      if (text.empty() && sender.Driver().LastError() == 0) ++EmptyLines;
      if (!text.empty()) Texts.push_back(text);
    };
  }
  // Runs also after a failed ASSERT or a skip, so the port is closed before the members its
  // handler writes to are destroyed.
  void TearDown() override { Port.SetActive(false); }

  std::unique_ptr<TPtyPair> Pair;
  TSerialPort Port;
  std::vector<std::string> Texts;
  int Events = 0;
  int EmptyLines = 0;
};

TEST_F(SerialPty, ALineInTwoPiecesGivesOneText) {
  Port.SetActive(true);
  Pair->Write("Em-Marine[0A00] 12");
  PumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(Events, 0) << "a partial line raises no event";
  Pair->Write("3,45678\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !Texts.empty(); }));
  EXPECT_EQ(Texts, std::vector<std::string>{"Em-Marine[0A00] 123,45678"});
}

TEST_F(SerialPty, TwoLinesInOneBurstGiveTwoTexts) {
  Port.SetActive(true);
  Pair->Write("first\r\nsecond\r\n");
  ASSERT_TRUE(PumpUntil([&] { return Texts.size() >= 2; }));
  EXPECT_EQ(Texts, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SerialPty, EmptyLinesAreTexts) {
  Port.SetActive(true);
  Pair->Write("\r\n\r\n");
  ASSERT_TRUE(PumpUntil([&] { return EmptyLines >= 2; }));
  // Pumps on after the second empty line so that a surplus third one would be noticed.
  PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(EmptyLines, 2);
  EXPECT_TRUE(Texts.empty());
}

TEST_F(SerialPty, AFramedReaderGivesWholeFramesAndDropsACutOneWhenItsBytesStop) {
  // Split after "\x02" because a hex escape would take in the hex digits that follow. The frame
  // has 1 + 12 + 1 = 14 bytes, and the text handed over includes both end bytes.
  const std::string frame =
      "\x02"
      "0A004D760332\x03";
  std::vector<std::pair<TFrameDrop, std::string>> drops;
  Port.Framed = true;
  Port.OnFrameDropped = [&](TSerialPort&, TFrameDrop why, const std::string& bytes) {
    drops.emplace_back(why, bytes);
  };
  Port.SetActive(true);
  // Sends 0x02 and "0A004", pauses briefly and then sends "D760332" with 0x03. The pause must stay
  // shorter than the time a frame is allowed, or the frame would be dropped as cut.
  Pair->Write(frame.substr(0, 6));
  PumpUntil([] { return false; }, 50ms);
  Pair->Write(frame.substr(6));
  ASSERT_TRUE(PumpUntil([&] { return !Texts.empty(); }));
  EXPECT_EQ(Texts, std::vector<std::string>{frame});
  EXPECT_TRUE(drops.empty());

  // Its 0x03 never comes: dropped once its time is up, without another byte.
  Pair->Write(frame.substr(0, 9));
  ASSERT_TRUE(PumpUntil([&] { return !drops.empty(); }));
  EXPECT_EQ(drops[0], std::make_pair(TFrameDrop::Cut, frame.substr(0, 9)));
  // A whole frame right after the drop must arrive unharmed, which shows that no bytes of the cut
  // one are left in front of it.
  Pair->Write(frame);
  ASSERT_TRUE(PumpUntil([&] { return Texts.size() == 2; }));
  EXPECT_EQ(Texts[1], frame);
  EXPECT_EQ(drops.size(), 1u);
}

TEST_F(SerialPty, WithoutLineModeEveryEventReturnsWhatHasArrived) {
  Port.RcvLineCRLF = false;
  Port.SetActive(true);
  Pair->Write("abc\r\n");
  std::string all;
  // The bytes may come in one event or in several, so the pieces are joined until all five are
  // there: "abc" and the two line end bytes, which this mode keeps.
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& text : Texts) all += text;
    Texts.clear();
    return all.size() >= 5;
  }));
  EXPECT_EQ(all, "abc\r\n");
}

TEST_F(SerialPty, SixtyFourKibOfLinesArriveCompleteAndInOrder) {
  Port.SetActive(true);
  std::string burst;
  std::vector<std::string> lines;
  // Each line takes 25 characters plus 2 for its end, so 2428 lines make 65556 bytes, the first
  // total not below 65536. The running number makes each line different, so a lost, doubled or
  // swapped one shows in the comparison.
  for (int i = 0; burst.size() < 64 * 1024; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Em-Marine[%04X] %03d,%05d", i, i % 1000, i * 7 % 100000);
    lines.push_back(line);
    burst += line;
    burst += "\r\n";
  }
  // Written from another thread in uneven pieces while the main thread takes
  // the events.
  std::thread writer([&] {
    for (std::size_t at = 0; at < burst.size();) {
      // Piece sizes run from 1 to 1500 and are the same in each run: at 0 gives 1 byte, at 1 gives
      // 1 + 7919 % 1500 = 420. Line ends therefore get split at varying places. The minimum keeps
      // the last piece within the burst.
      std::size_t n = std::min<std::size_t>(burst.size() - at, 1 + (at * 7919) % 1500);
      Pair->Write(burst.substr(at, n));
      at += n;
    }
  });
  bool all = PumpUntil([&] { return Texts.size() >= lines.size(); }, 30s);
  // Joined before the ASSERT, which may return from the test: destroying a thread that is still
  // joinable ends the program.
  writer.join();
  ASSERT_TRUE(all) << Texts.size() << " of " << lines.size();
  EXPECT_EQ(Texts, lines);
}

TEST_F(SerialPty, BaudRateChangeWhileOpenReachesTheDevice) {
  Port.SetActive(true);
  Port.SetBaudRate(br__9600);
  // Reads the settings back from the device, so the comparison is with what the device holds and
  // not with what the port stored.
  Port.Driver().FetchLineState();
  EXPECT_EQ(Port.Driver().LastError(), 0);
  EXPECT_EQ(Port.Driver().LineState().BaudRate, 9600u);
  Port.SetBaudRate(br_57600);
  Port.Driver().FetchLineState();
  EXPECT_EQ(Port.Driver().LineState().BaudRate, 57600u);

  Pair->Write("still reading\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !Texts.empty(); }));
}

TEST_F(SerialPty, TheDeviceIsOpenedExclusively) {
  if (!Pair->SharingChecked()) GTEST_SKIP() << "this system does not guard the device";
  Port.SetActive(true);
  TSerialDevice second;
  second.OpenPort(Pair->ReaderName());
  EXPECT_FALSE(second.HandleValid());
  EXPECT_NE(second.LastError(), 0);
  Port.SetActive(false);
  // The object whose open was refused is used again, so a failed OpenPort must leave it able to
  // open once the port has let go.
  second.OpenPort(Pair->ReaderName());
  EXPECT_TRUE(second.HandleValid()) << second.LastErrorText();
}

// A wait is ended from another thread by clearing the mask (while it is
// pending) or by a stop, which also ends a wait that begins after it: the
// reader waits without a time-out and must still be stoppable.
TEST_F(SerialPty, AWaitWithoutLimitEndsWhenAnotherThreadClearsTheMaskOrStops) {
  std::string path;
  {
    // Kept in a block of its own so that the probe is gone before the loop opens the same device.
    TSerialDevice probe;  // for the mapped path of the name
    probe.OpenPort(Pair->ReaderName());
    path = probe.DevicePath();
  }
  enum class TEnd { ClearMask, Stop, StopFirst };
  // A stop made first needs no layer that waits: it runs under Wine too.
  for (TEnd end : {TEnd::StopFirst, TEnd::ClearMask, TEnd::Stop}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto comm = CreateSerialComm();
    ASSERT_EQ(comm->Open(path), 0);
    comm->SetMask(ISerialComm::EvRxChar);
    if (end == TEnd::StopFirst) comm->StopWaits();
    std::atomic<bool> ended{false};
    // Events and outcome start with values the wait must overwrite, so the checks at the end
    // cannot pass on untouched variables.
    std::uint32_t events = 99;
    auto outcome = ISerialComm::TWaitOutcome::Failed;
    std::thread waiter([&] {
      std::int32_t code = 0;
      outcome = comm->WaitEvent(ISerialComm::EvRxChar, ISerialComm::NoTimeout, events, code);
      ended = true;
    });
    std::this_thread::sleep_for(100ms);
    // The plain variables outcome and events are read only after ended is seen true, since the
    // waiter writes them before it sets that flag.
    if (end != TEnd::StopFirst && ended && outcome == ISerialComm::TWaitOutcome::Event &&
        events == 0) {
      waiter.join();
      GTEST_SKIP() << "this device layer ends every wait at once (Wine on a pty)";
    }
    // After 100 ms a wait that was stopped beforehand must be over, while the other two must still
    // be pending.
    EXPECT_EQ(ended.load(), end == TEnd::StopFirst);
    auto started = std::chrono::steady_clock::now();
    if (end == TEnd::ClearMask) comm->SetMask(0);
    if (end == TEnd::Stop) comm->StopWaits();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(outcome, ISerialComm::TWaitOutcome::Cancelled);
    comm->Close();
  }
}

TEST_F(SerialPty, AVanishedDeviceStopsTheReaderWithADeviceError) {
  std::vector<TReaderStop> stops;
  Port.OnReaderStopped = [&](TSerialPort&, TReaderStop why, const std::string&) {
    stops.push_back(why);
  };
  Port.SetActive(true);
  Pair->Write("partial");
  PumpUntil([] { return false; }, 100ms);
  if (!Pair->Vanish()) GTEST_SKIP() << "the pair cannot be taken away here";
  ASSERT_TRUE(PumpUntil([&] { return !stops.empty(); }, 3s));
  // Goes on pumping so that a second report of the same failure would be caught.
  PumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(stops, std::vector<TReaderStop>{TReaderStop::DeviceFailed});
  EXPECT_EQ(Events, 0);
  auto started = std::chrono::steady_clock::now();
  Port.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(SerialPtyMissing, OpeningAMissingDeviceNamesIt) {
#ifdef _WIN32
  const char* name = "COM7";
  const std::string path = "\\\\.\\COM7";
#else
  const char* name = "COM200";
  const std::string path = "/dev/ttyS199";
#endif
  TSerialPort port;
  // The port is built without a fake, so this goes through the real device layer. The COM number
  // again maps to one less: COM200 becomes ttyS199.
  port.Device = name;
  try {
    port.SetActive(true);
    FAIL() << "opened " << name;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Could not open device " + path);
  }
  EXPECT_FALSE(port.Active());
  // The driver keeps the error of the failed open, so a caller can still ask for it after the
  // exception.
  EXPECT_NE(port.Driver().LastError(), 0);
}

}  // namespace
}  // namespace mervane
