/*
 * Runs the reader keeper on a real serial port object over a fake device, and checks when it
 * opens, waits, retries, reports or gives up. Settings are read by name from a map the tests edit,
 * and Start or Reopen makes the keeper act on them. The first failed open is thrown to the caller,
 * while a reader lost later is told through a notice. Retries run on the fake clock, but data and
 * stops come from the port's reading and need the main thread pumped.
 */
#include "app/reader_keeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/log.h"
#include "app/settings_table.h"
#include "serial/serial_port.h"
#include "tests/app/scratch_folder.h"
#include "tests/pcsc/fake_pcsc_api.h"
#include "tests/serial/fake_serial_comm.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_main_thread.h"
#include "websocket/status_answer.h"

namespace mervane {
namespace {

const char* const ReaderDevice = "/dev/ttyUSB0";

// The keeper on a port whose device is a fake the test plugs and unplugs;
// retries go by a clock the test steps. The port's events are wired as the
// main window wires them.
class ReaderKeeper : public testing::Test {
 protected:
  // The port knows nothing of the keeper, so its stop event is passed on here; without that link
  // the keeper would not learn that a running reader was lost.
  ReaderKeeper() {
    Port.OnRxData = [this](TSerialPort& sender) { Lines.push_back(sender.ReadData()); };
    Port.OnReaderStopped = [this](TSerialPort&, TReaderStop why, const std::string& error) {
      Keeper.ReaderStopped(why, error);
    };
    Keeper.OnNotice = [this](const std::string& text) { Notices.push_back(text); };
    Keeper.OnError = [this](const std::string& error) { Errors.push_back(error); };
    Keeper.OnStateChanged = [this] { ++StateChanges; };
  }

  void Unplug() { Reader->Unplug(); }
  void PlugIn() { Reader->PlugIn(); }
  // Takes a pointer to the flag's member, so one helper sets any of the device's switches, and
  // writes it under the device's lock.
  void Set(bool flag, bool test::TFakeDevice::*member) {
    std::lock_guard<std::mutex> guard(Reader->Lock);
    (*Reader).*member = flag;
  }
  // Counts attempts, failed ones included, which is how the tests see whether a retry took place.
  std::size_t Opens() { return Reader->Get(&test::TFakeDevice::Opened).size(); }
  // The next line the port handed to its data handler.
  std::string NextLine() {
    // If the pump gives up with no line, the text returned below makes the comparison fail
    // readably instead of reading the front of an empty vector.
    test::PumpUntil([&] { return !Lines.empty(); });
    if (Lines.empty()) return "no line";
    std::string line = Lines.front();
    Lines.erase(Lines.begin());
    return line;
  }

  std::map<std::string, std::string> Settings = {{SettingName::Device, ReaderDevice},
                                                 {SettingName::BaudRate, "9600"}};
  std::shared_ptr<test::TFakeDevice> Reader = std::make_shared<test::TFakeDevice>();
  test::TFakeClock Time;
  TSerialPort Port{
      std::make_unique<TSerialDevice>(std::make_unique<test::TFakeSerialComm>(Reader))};
  // Built from Port and Time, hence declared after them. The lookup runs against the live map, and
  // a name that is not in it reads as an empty string.
  TReaderKeeper Keeper{Port, Time.Clock(), [this](const char* name) { return Settings[name]; }};
  std::vector<std::string> Notices, Errors, Lines;
  int StateChanges = 0;
};

const std::string Lost = std::string("Считыватель на ") + ReaderDevice +
                         " отключён. Подключение восстановится, когда он появится.";
const std::string Back = std::string("Считыватель на ") + ReaderDevice + " подключён.";

// An open error as the user is told it: the device, then the system's reason.
void ExpectOpenError(const std::string& shown) {
  // Only the opening is compared, since the reason after it comes from the system; the length
  // check then makes sure there is some reason.
  const std::string opening = std::string("Could not open device ") + ReaderDevice + ": ";
  EXPECT_EQ(shown.rfind(opening, 0), 0u) << shown;
  EXPECT_GT(shown.size(), opening.size()) << "no reason given: " << shown;
}

TEST_F(ReaderKeeper, AReaderUnpluggedAndPluggedBackIsReadAgainWithOneNoticeEachWay) {
  Keeper.Start();
  EXPECT_EQ(Keeper.StateText(), "подключён");
  EXPECT_EQ(Keeper.State(), TReaderState::Connected);
  EXPECT_EQ(Port.BaudRate(), br__9600) << "the line settings come from the settings";
  Reader->Receive("Em-Marine 123,45678\r\n");
  EXPECT_EQ(NextLine(), "Em-Marine 123,45678");

  Unplug();
  // The loss is found by the port's reading and not by the clock, so the test pumps in real time
  // for up to 3 s.
  ASSERT_TRUE(test::PumpUntil([&] { return !Notices.empty(); }, std::chrono::seconds(3)));
  EXPECT_EQ(Notices, std::vector<std::string>{Lost});
  EXPECT_FALSE(Port.Active()) << "the dead device is let go";
  EXPECT_TRUE(Keeper.Retrying());
  EXPECT_EQ(Keeper.StateText(), "нет устройства, жду подключения");
  EXPECT_EQ(Keeper.State(), TReaderState::Waiting);
  Time.Advance(std::chrono::seconds(4));  // two failed retries
  EXPECT_EQ(Notices.size(), 1u) << "failed retries are quiet";
  // One open at the start plus retries at 2 s and 4 s make three.
  EXPECT_EQ(Opens(), 3u) << "tried every 2 s";

  PlugIn();
  // This brings the time since the loss to 5 s. The next try is due at 6 s, so a plugged-in reader
  // is still closed here and opens after one more second.
  Time.Advance(std::chrono::seconds(1));  // the next try is 2 s after the last
  EXPECT_FALSE(Port.Active());
  const int changes = StateChanges;
  Time.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(Port.Active());
  EXPECT_GT(StateChanges, changes) << "the server hears of it";
  EXPECT_EQ(Notices, (std::vector<std::string>{Lost, Back}));
  EXPECT_FALSE(Keeper.Retrying());
  EXPECT_EQ(Keeper.State(), TReaderState::Connected);
  Reader->Receive("Em-Marine 999,00001\r\n");
  EXPECT_EQ(NextLine(), "Em-Marine 999,00001");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ReaderKeeper, AReaderMissingAtStartIsReportedOnceAndOpenedWhenItArrives) {
  Unplug();
  // Start throws when the device is missing but goes on waiting for it, so a caller that catches
  // the error must not take the keeper as idle.
  try {
    Keeper.Start();
    ADD_FAILURE() << "the first failure goes to the caller";
  } catch (const std::runtime_error& error) {
    ExpectOpenError(error.what());
  }
  EXPECT_TRUE(Notices.empty()) << "the caller tells it";
  EXPECT_TRUE(Keeper.Retrying());
  EXPECT_EQ(Keeper.StateText(), "нет устройства, жду подключения");

  // With the reader still absent this attempt fails, and the failure neither throws nor gives a
  // second notice.
  Keeper.DeviceArrived();  // something else arrived: still waiting, quietly
  EXPECT_TRUE(Keeper.Retrying());
  EXPECT_TRUE(Notices.empty());
  PlugIn();
  // The clock has not moved, so the open comes from this call and not from a due retry.
  Keeper.DeviceArrived();  // the system's arrival notice tries at once
  EXPECT_TRUE(Port.Active());
  EXPECT_FALSE(Keeper.Retrying());
  EXPECT_EQ(Notices, std::vector<std::string>{Back});
}

TEST_F(ReaderKeeper, RetriesEndWithAnotherDeviceInTheSettingsAndAtClose) {
  Settings[SettingName::Device] = "";
  // Starting with no device chosen is a normal state: nothing is thrown and nothing is waited for.
  Keeper.Start();
  EXPECT_FALSE(Port.Active());
  EXPECT_EQ(Keeper.StateText(), "порт не выбран");
  EXPECT_EQ(Keeper.State(), TReaderState::None);

  Reader->Present = false;
  Settings[SettingName::Device] = ReaderDevice;
  EXPECT_THROW(Keeper.Reopen(), std::runtime_error);
  ASSERT_TRUE(Keeper.Retrying());

  // Another missing device: the old one is not waited for any more, the new one is.
  Settings[SettingName::Device] = "/dev/mervane-another-missing-device";
  EXPECT_THROW(Keeper.Reopen(), std::runtime_error);
  EXPECT_TRUE(Keeper.Retrying());
  EXPECT_EQ(Port.Device, "/dev/mervane-another-missing-device");
  // A single running timer shows that the new wait replaced the old one and was not added to it.
  EXPECT_EQ(Time.Running(), 1u) << "one device waited for";

  // No device at all: nothing to wait for; the state names the failure.
  Settings[SettingName::Device] = "";
  // Unlike Start, Reopen with an empty device throws, and the state becomes Error where Start left
  // None.
  EXPECT_THROW(Keeper.Reopen(), std::runtime_error);
  EXPECT_FALSE(Keeper.Retrying());
  EXPECT_EQ(Keeper.StateText().rfind("Could not open device ", 0), 0u) << Keeper.StateText();
  EXPECT_EQ(Keeper.State(), TReaderState::Error);

  // Closing while retrying: no try after it, and nothing told.
  Settings[SettingName::Device] = ReaderDevice;
  EXPECT_THROW(Keeper.Reopen(), std::runtime_error);
  Keeper.Close();
  EXPECT_FALSE(Keeper.Retrying());
  // Counted before the reader is back. Ten seconds would hold five tries at 2 s each, and the
  // arrival notice would add another, so an equal count afterwards proves that Close ended both
  // ways in.
  const std::size_t opens = Opens();
  PlugIn();
  Time.Advance(std::chrono::seconds(10));
  Keeper.DeviceArrived();
  EXPECT_EQ(Opens(), opens);
  EXPECT_FALSE(Port.Active());
  EXPECT_TRUE(Notices.empty());
}

TEST_F(ReaderKeeper, LineSettingsTheReaderRefusesAreToldOncePerChangeAndNotRetried) {
  // The device is present but rejects its line settings, a failure that waiting cannot cure, so it
  // is handled apart from a missing one.
  Set(true, &test::TFakeDevice::RefuseLineState);
  std::string told;
  try {
    Keeper.Start();
  } catch (const std::runtime_error& error) {
    told = error.what();
  }
  // The message lists every line setting in use; apart from the baud rate, which the fixture sets,
  // these are the values taken when the settings name none.
  const std::string refused = std::string("Could not open device ") + ReaderDevice +
                              ": the device refused the line settings (9600 baud, 8 data bits, "
                              "parity None, stop bits 1, flow control None): ";
  EXPECT_EQ(told.rfind(refused, 0), 0u) << told;
  EXPECT_FALSE(Port.Active());
  EXPECT_EQ(Keeper.StateText(), told) << "not shown as connected";
  EXPECT_FALSE(Keeper.Retrying()) << "only other settings mend it";
  Time.Advance(std::chrono::seconds(10));
  // Still the one open from Start after 10 s.
  EXPECT_EQ(Opens(), 1u);
  EXPECT_TRUE(Notices.empty());

  // Confirmed again unchanged: raised again; then settings it takes.
  EXPECT_THROW(Keeper.Reopen(), std::runtime_error);
  Set(false, &test::TFakeDevice::RefuseLineState);
  // No throw this time: the same settings are accepted once the device stops refusing them.
  Keeper.Reopen();
  EXPECT_EQ(Keeper.StateText(), "подключён");
}

TEST_F(ReaderKeeper, AHandlerThatRaisesIsReportedAsAnErrorAndNotRetried) {
  Keeper.Start();
  // Replaced after Start, so the port opens normally and the exception is raised while a line is
  // being delivered.
  Port.OnRxData = [](TSerialPort&) { throw std::runtime_error("broken handler"); };
  Reader->Receive("line\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return !Errors.empty(); }));
  EXPECT_EQ(Errors, std::vector<std::string>{std::string("Serial port ") + ReaderDevice +
                                             " stopped reading: broken handler"});
  // The device is still there, so this is an Error with the report as its text, not a Waiting
  // state with retries.
  EXPECT_EQ(Keeper.State(), TReaderState::Error);
  EXPECT_EQ(Keeper.StateText(), Errors[0]);
  EXPECT_FALSE(Keeper.Retrying());
}

TEST_F(ReaderKeeper, AReaderThatDoesNotEndAtCloseIsLoggedByItsPort) {
  // Wired in this test alone, as no other one makes the read thread outlast a close.
  Port.OnReaderNotEnded = [this](TSerialPort&) { Keeper.ReaderNotEnded(); };
  test::TScratchFolder folder;
  const std::filesystem::path log = folder.Path / "mervane.log";
  Set(true, &test::TFakeDevice::Hangs);  // the device layer never returns from a wait
  {
    // The inner scope ends the log session before the file is opened for reading below.
    TLogSession session(log);
    Keeper.Start();
    // Close must come while the thread is already inside the device's wait; closing earlier could
    // let it end in time, and no warning would be written.
    ASSERT_TRUE(test::PumpUntil([&] { return Reader->Get(&test::TFakeDevice::WaitCalls) > 0; }));
    Keeper.Close();
    EXPECT_FALSE(Port.Active());
  }
  {
    // Releases the stuck wait, changing the flag under the lock and then waking the waiters so
    // that the thread can finish before the fixture goes.
    std::lock_guard<std::mutex> guard(Reader->Lock);
    Reader->Hangs = false;
    Reader->Changed.notify_all();
  }
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(std::string("WARN  Serial port ") + ReaderDevice +
                      ": its read thread did not end within 2000 ms of the close"),
            std::string::npos)
      << text;
}

// A PC/SC reader leaves the serial port alone and is watched instead; set
// back to a serial kind, the watching ends and the port opens.
TEST_F(ReaderKeeper, APcscReaderIsWatchedInsteadOfThePortUntilItsKindChanges) {
  const char* const Name = "ACS ACR122U PICC Interface 0";
  auto world = std::make_shared<test::TFakePcscWorld>();
  world->Plug(Name);
  Settings[SettingName::Device] = Name;
  Settings["comport.kind"] = "pcsc";
  // A second keeper on the fixture's port, needed because the PC/SC calls are given at
  // construction. The fixture's own keeper is not started in this test.
  TReaderKeeper keeper{Port, Time.Clock(), [this](const char* name) { return Settings[name]; }, 1,
                       [world] { return world->Api(); }};
  std::vector<TPcscCard> cards;
  keeper.OnCard = [&](const TPcscCard& card) { cards.push_back(card); };
  keeper.Start();
  // The connection is made by the watcher, so it shows only after pumping and not on return from
  // Start.
  ASSERT_TRUE(test::PumpUntil([&] { return keeper.State() == TReaderState::Connected; }))
      << keeper.StateText();
  EXPECT_EQ(keeper.StateText(), std::string("подключён: ") + Name);
  EXPECT_EQ(Opens(), 0u) << "no serial port is opened for it";
  // Once the watcher waits having seen the reader empty, a card put on it is news.
  ASSERT_TRUE(test::PumpUntil([&] { return world->Waiting(); }));
  world->Put(Name);
  ASSERT_TRUE(test::PumpUntil([&] { return !cards.empty(); }));
  EXPECT_EQ(cards[0].Reader, Name);

  Settings[SettingName::Device] = ReaderDevice;
  Settings["comport.kind"] = "text";
  // Changing the map alone does nothing; Reopen reads the new kind, drops the watcher, which
  // leaves Pcsc() null, and makes the first serial open.
  keeper.Reopen();
  EXPECT_EQ(keeper.Pcsc(), nullptr);
  EXPECT_EQ(keeper.StateText(), "подключён");
  EXPECT_EQ(Opens(), 1u);
  keeper.Close();
}

}  // namespace
}  // namespace mervane
