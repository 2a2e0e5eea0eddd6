/*
 * Drives the main window through start-up, settings, retries, relaying and exit, with fake views,
 * serial device and clock around a real WebSocket server. A test writes the stored settings first,
 * because FormCreate reads them, then makes the window and acts through a fake: bytes on the
 * reader, an edit in the settings window, a text on the instance channel. Results are read back
 * from TCP clients, the settings store or the fakes' records. The server runs beside the main
 * thread, so outcomes that cross between them need main-thread events pumped before they are
 * checked.
 */
#include "app/frm_main.h"
#include "app/reader_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "app/app_version.h"
#include "app/autorun.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "app/settings_table.h"
#include "net/tcp_socket.h"
#include "serial/serial_port.h"
#include "tests/app/fake_views.h"
#include "tests/app/settings_fixture.h"
#ifndef _WIN32
#include "tests/pcsc/pcscd_daemon.h"
#include "tests/pcsc/virtual_card.h"
#endif
#include "tests/pcsc/fake_pcsc_api.h"
#include "tests/serial/fake_serial_comm.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_main_thread.h"
#include "tests/websocket/raw_client.h"
#include "websocket/my_websocket_server.h"
#include "websocket/origin_list.h"

#include <nlohmann/json.hpp>

namespace mervane {
namespace {

using TFakeQuestions = test::TFakeQuestionView;
using TFakeSettings = test::TFakeSettingsView;

// A device this system does not have, and the path its open error names.
#ifdef _WIN32
const char* const MissingDevice = "COM7";
const char* const MissingDevicePath = "\\\\.\\COM7";
#else
const char* const MissingDevice = "/dev/mervane-no-such-device";
const char* const MissingDevicePath = MissingDevice;
#endif

// Title and text are joined as "title: text", so one string comparison checks both, and the order
// of Notices is the order in which they were shown.
struct TFakeTray : ITrayView {
  std::string Hint;
  std::vector<std::string> Notices;
  void SetHint(const std::string& hint) override { Hint = hint; }
  void ShowNotification(const std::string& title, const std::string& text) override {
    Notices.push_back(title + ": " + text);
  }
};

struct TFakeAbout : IAboutView {
  bool Open = false;
  int Fronted = 0, Shown = 0;
  bool Visible() const override { return Open; }
  void BringToFront() override { ++Fronted; }
  void ShowModal() override { ++Shown; }
};

// WhileShown runs inside ShowError and so plays the time the dialog is up, before the window's
// start-up can go on. EndProgram is the user's reply, true meaning that the program should end.
// Both must be set before the call that fails, which for start-up errors means before FormCreate.
struct TFakeErrors : IErrorView {
  std::vector<std::string> Shown;
  bool EndProgram = false;
  std::function<void()> WhileShown;
  bool ShowError(const std::string& message) override {
    Shown.push_back(message);
    if (WhileShown) WhileShown();
    return EndProgram;
  }
};

// Terminate only counts, so the test goes on after an exit and can look at what the window left
// behind.
struct TFakeApplication : IApplication {
  int Terminated = 0;
  void Terminate() override { ++Terminated; }
};

// Plays the first running copy. Receiver stays empty until the window installs it, and calling an
// empty std::function throws, so tests assert that it is set before they use it to play a text
// from a later start.
struct TFakeChannel : IInstanceChannel {
  std::function<void(const std::string&)> Receiver;
  bool Published = false;
  bool OpenAsFirstCopy() override { return true; }
  bool HandOver(std::uint64_t, const std::string&, std::string&) override { return false; }
  void InstallReceiver(std::function<void(const std::string&)> receiver) override {
    Receiver = std::move(receiver);
  }
  void Publish() override { Published = true; }
};

// The card reader behind every port the main window opens, whatever device it
// names; the server is the real one; retries go by a clock the test steps.
struct TFakeParts : TFrmMainParts {
  // Shared by the test and the comm objects made below. A port opened again under another device
  // name still reads from this one fake, so the test can feed it before and after a settings
  // change.
  std::shared_ptr<test::TFakeDevice> Reader = std::make_shared<test::TFakeDevice>();
  test::TFakeClock Time;
  TKeeper::TClock Clock() override { return Time.Clock(); }
  std::unique_ptr<TSerialPort> CreateSerialPort() override {
    return std::make_unique<TSerialPort>(
        std::make_unique<TSerialDevice>(std::make_unique<test::TFakeSerialComm>(Reader)));
  }
  void Unplug() { Reader->Unplug(); }
  void PlugIn() { Reader->PlugIn(); }
  // A world without readers, unless the test runs the real daemon: pcsc-lite's
  // client takes the daemon's socket once per process, at its first use.
  std::shared_ptr<IPcscApi> CreatePcscApi() override {
    return RealPcsc ? TFrmMainParts::CreatePcscApi() : PcscWorld->Api();
  }
  bool RealPcsc = false;
  std::shared_ptr<test::TFakePcscWorld> PcscWorld = std::make_shared<test::TFakePcscWorld>();
};

// The window is a local of the test body, so it is destroyed before the fakes here that it was
// given. A fake declared in a test body has to come before the window for the same reason.
class FrmMain : public testing::Test {
 protected:
  // The scratch location is chosen first so that the removals after it act there. Autorun is reset
  // separately, since removing the settings key and the policy does not stand in for it.
  void SetUp() override {
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
    test::RemovePolicy();
    SetAutorun(false);
  }
  void TearDown() override { test::RemovePolicy(); }

  // A name left out is absent from the store, which is how tests reach the defaults. A failing
  // ASSERT here ends only this helper: the failure is recorded, but the calling test goes on.
  void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) {
    test::CreateEmptySettingsKey();
    for (const auto& [name, value] : values)
      ASSERT_TRUE(test::PutRawValue(name, value, test::TRawKind::String));
  }
  void WriteSettingsFor(const std::string& device) {
    WriteSettings({{"websocket.ip", "127.0.0.1"},
                   {"websocket.port", test::FreeLocalPort()},
                   {"comport.device", device},
                   {"comport.baudrate", "9600"}});
  }

  // The window made, not yet shown (FormCreate is the test's to call).
  std::unique_ptr<TFrmMain> Make(std::string startParam = "") {
    // QuestionsView is read at this moment, so a test that wants questions asked sets it before
    // Make or Create; setting it later does not reach a window already made.
    return std::make_unique<TFrmMain>(
        TFrmMainViews{Tray, Settings, About, Errors, App, QuestionsView}, Parts, &Channel,
        std::move(startParam));
  }
  // FormCreate runs start-up to its end, error dialogs included, before this returns. A test whose
  // dialog callback needs the window itself uses Make and calls FormCreate on its own.
  std::unique_ptr<TFrmMain> Create(std::string startParam = "") {
    auto frm = Make(std::move(startParam));
    frm->FormCreate();
    return frm;
  }

  // The port is known only once the server has begun to listen, so events are pumped until it is
  // above 0. Without a server, or when the wait runs out, the result is not above 0, which callers
  // can check.
  static int Port(TFrmMain& frm) {
    int port = 0;
    test::PumpUntil([&] { return frm.FServer && (port = frm.FServer->ListeningPort()) > 0; });
    return port;
  }

  // Whether something accepts TCP connections on 127.0.0.1:port.
  static bool PortAccepts(int port) { return test::TRawClient().Connect(port); }

  // A client that the main window has seen added and opened.
  static std::unique_ptr<test::TRawClient> Connect(TFrmMain& frm) {
    auto client = std::make_unique<test::TRawClient>();
    EXPECT_EQ(client->Open(Port(frm)).rfind("HTTP/1.1 101", 0), 0u);
    // The connection list is read between LockConnections and UnlockConnections, because the
    // server changes it while the main thread looks.
    test::PumpUntil([&] {
      frm.FServer->LockConnections();
      bool any = !frm.FServer->Connections().empty();
      frm.FServer->UnlockConnections();
      return any;
    });
    // With an earlier client still connected the list was not empty to begin with, so the wait
    // above ends at once for a second one. This extra 100 ms gives the newcomer's own events time
    // to be handled.
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    return client;
  }

  // The server's status answer body (the main thread is served meanwhile).
  static std::string Status(TFrmMain& frm) {
    // Failures come back as text, "no server" or the whole answer when it has no blank line, so
    // that a failed comparison prints what really happened. Otherwise the 4 characters of the
    // blank line are skipped and the body is left.
    test::TRawClient client;
    if (!client.Connect(Port(frm))) return "no server";
    client.Socket.SendString("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer = client.ReadToEnd();
    std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? answer : answer.substr(body + 4);
  }
  // Cuts one word out of the status body: the key with its quotes and colon is 10 characters long,
  // so from "reader":"waiting" the part up to the next quote is waiting. The "readers" list does
  // not match, as its key has an s before the quote.
  static std::string StatusReader(TFrmMain& frm) {
    std::string status = Status(frm);
    std::size_t at = status.find("\"reader\":\"");
    if (at == std::string::npos) return status;
    at += 10;
    return status.substr(at, status.find('"', at) - at);
  }

  // The next text message (the main thread is served meanwhile), or nothing.
  static std::optional<std::string> Receive(test::TRawClient& client, int ms = 3000) {
    // 0x81 is a final text frame. Another frame is returned as text, a close frame (0x88) as
    // "unexpected frame 136", so it cannot pass for silence; no frame within ms gives nothing.
    std::uint8_t byte0 = 0;
    std::string payload;
    if (!client.ReadFrame(byte0, payload, ms)) return std::nullopt;
    if (byte0 != 0x81) return "unexpected frame " + std::to_string(byte0);
    return payload;
  }

  TFakeTray Tray;
  TFakeSettings Settings;
  TFakeAbout About;
  TFakeErrors Errors;
  TFakeApplication App;
  IOriginQuestionView* QuestionsView = nullptr;  // none: nobody is asked
  TFakeChannel Channel;
  TFakeParts Parts;
};

const char* const ReaderDevice = "/dev/ttyUSB0";

// An open error as the user is told it: the device, then the system's reason.
void ExpectOpenError(const std::string& shown, const std::string& path) {
  // The reason's wording belongs to the system, so only the opening is compared and something must
  // follow it. An empty path is allowed, as when no device is named.
  const std::string opening = "Could not open device " + path + ": ";
  EXPECT_EQ(shown.rfind(opening, 0), 0u) << shown;
  EXPECT_GT(shown.size(), opening.size()) << "no reason given: " << shown;
}

// A line from the reader loses its "Em-Marine " prefix on the way to plain clients, while the same
// text handed over by a later start keeps it. The pair of checks keeps the two routes apart.
TEST_F(FrmMain, RelaysReaderLinesAndHandedOverTextsToEveryClient) {
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  EXPECT_TRUE(Errors.Shown.empty());
  EXPECT_EQ(frm->Caption(), "Мервейн");
  EXPECT_EQ(Tray.Hint, "Мервейн v" + AppVersion());
  EXPECT_TRUE(frm->SerialPort1->Active());
  EXPECT_TRUE(frm->SerialPort1->RcvLineCRLF);

  auto first = Connect(*frm);
  auto second = Connect(*frm);
  Parts.Reader->Receive("Em-Marine 123,45678\r\n");
  EXPECT_EQ(Receive(*first), "123,45678");
  EXPECT_EQ(Receive(*second), "123,45678");
  Parts.Reader->Receive("\r\nno card here\r\n");  // the empty line sends nothing
  // Messages arrive in order, so a message sent for the empty line would be received here in place
  // of this one.
  EXPECT_EQ(Receive(*first), "no card here");
  EXPECT_EQ(Receive(*second), "no card here");

  ASSERT_TRUE(Channel.Receiver);
  Channel.Receiver("Em-Marine 123,45678");  // handed over: sent unchanged
  EXPECT_EQ(Receive(*first), "Em-Marine 123,45678");
  Channel.Receiver("");
  // Expecting silence costs the whole wait, so it is cut from the default 3 seconds to 300 ms.
  EXPECT_EQ(Receive(*first, 300), std::nullopt);
}

// Each line is received by the client before Settings.Open changes. That shows the window has
// already dealt with the line while the flag had its earlier value; without the wait, a line could
// be handled under the wrong one.
TEST_F(FrmMain, TheOpenSettingsWindowSeesWhatTheReaderSendsAndNothingOnceClosed) {
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  auto client = Connect(*frm);
  Parts.Reader->Receive("before\r\n");
  EXPECT_EQ(Receive(*client), "before");
  Settings.Open = true;
  Parts.Reader->Receive("Mifare[BCD14264] 1K (0004,08) 066,53692\r\n");
  EXPECT_EQ(Receive(*client), "Mifare[BCD14264] 1K (0004,08) 066,53692") << "relayed all the same";
  Settings.Open = false;
  Parts.Reader->Receive("after\r\n");
  EXPECT_EQ(Receive(*client), "after");
  // Slot 0 is the first reader, and the line is shown whole, without its CR LF. The lines sent
  // before opening and after closing must not be in the list.
  EXPECT_EQ(Settings.Lines, (std::vector<std::pair<std::size_t, std::string>>{
                                {0, "Mifare[BCD14264] 1K (0004,08) 066,53692"}}));
}

TEST_F(FrmMain, MissingDeviceIsReportedAndStartUpGoesOn) {
  // The fake device is absent, so opening fails whatever the name is. The name matters only for
  // the error text, whose path differs between systems.
  Parts.Reader->Present = false;
  WriteSettingsFor(MissingDevice);
  auto frm = Make("start argument");
  // A later start must reach this copy while the dialog holds its main
  // thread, and a page is served meanwhile (a dialog runs the main thread's
  // events, as the pumping here does).
  bool reachable = false;
  std::unique_ptr<test::TRawClient> client;
  Errors.WhileShown = [&] {
    reachable = Channel.Published && Channel.Receiver;
    // The client has to be connected while the dialog is still up: the start argument is sent
    // after the dialog, to those connected by then. The check for an existing client keeps a
    // second dialog from replacing it.
    if (!client) client = Connect(*frm);
  };
  frm->FormCreate();
  EXPECT_TRUE(reachable);
  ASSERT_EQ(Errors.Shown.size(), 1u);
  ExpectOpenError(Errors.Shown[0], MissingDevicePath);
  EXPECT_FALSE(frm->SerialPort1->Active());
  EXPECT_EQ(App.Terminated, 0);
  // The later steps ran: the start argument went out, and hand-overs arrive.
  ASSERT_TRUE(client);
  EXPECT_EQ(Receive(*client), "start argument");
  ASSERT_TRUE(Channel.Receiver);
  Channel.Receiver("text from a later start");
  EXPECT_EQ(Receive(*client), "text from a later start");
  // The reader's keeping reaches the server's status and the tray.
  EXPECT_EQ(StatusReader(*frm), "waiting");
  EXPECT_EQ(frm->ReaderStateText(), "нет устройства, жду подключения");
  Parts.PlugIn();
  // The fake clock is not stepped here, so the reader comes back because of this arrival call and
  // not through a timed retry.
  frm->ReaderDeviceArrived();
  EXPECT_EQ(StatusReader(*frm), "connected");
  EXPECT_EQ(Tray.Notices, std::vector<std::string>{std::string("Мервейн: Считыватель на ") +
                                                   MissingDevice + " подключён."});
}

TEST_F(FrmMain, StoredOriginsDecideWhichPagesConnect) {
  // No comport.device is stored, which is why the status below says "none" for the reader and no
  // open error gets in the way.
  WriteSettings({{"websocket.ip", "127.0.0.1"},
                 {"websocket.port", test::FreeLocalPort()},
                 {"websocket.origins", "https://terna.example"}});
  auto frm = Create();
  const int port = Port(*frm);
  std::uint16_t v[4] = {};
  GetAppVersion(v[0], v[1], v[2], v[3]);
  // The whole body is compared, so an added, missing or reordered field fails. This request
  // carries no Origin header and is still answered with "origin":"allowed".
  EXPECT_EQ(Status(*frm),
            "{\"name\":\"Мервейн\",\"version\":\"" + std::to_string(v[0]) + "." +
                std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]) +
                "\",\"reader\":\"none\",\"origin\":\"allowed\",\"port\":" + std::to_string(port) +
                "}");
  test::TRawClient allowed, other;
  EXPECT_EQ(allowed.Open(port, "Origin: https://terna.example\r\n").rfind("HTTP/1.1 101", 0), 0u);
  ASSERT_TRUE(other.Connect(port));
  other.Socket.SendString(test::TRawClient::Request(port, "Origin: https://evil.example\r\n"));
  // The refused page gets a plain 403 in place of the 101, and the connection then ends, so the
  // answer can be read to its end.
  EXPECT_EQ(other.ReadToEnd(), "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n");
}

TEST_F(FrmMain, EndingTheProgramFromTheErrorDialogClosesItInOrder) {
  Parts.Reader->Present = false;
  WriteSettingsFor(MissingDevice);
  // Set before Create, because the open error and its dialog come up inside FormCreate. The window
  // is closed by the time Create returns.
  Errors.EndProgram = true;
  auto frm = Create();
  EXPECT_TRUE(frm->Closed());
  EXPECT_EQ(App.Terminated, 1);
  EXPECT_EQ(frm->FServer, nullptr);
  EXPECT_TRUE(Channel.Published) << "reachable before the dialog";
  // With FServer already null, a broadcast has to return without touching it.
  frm->BroadcastAnsiText("no server: nothing happens");
}

TEST_F(FrmMain, AFailedSettingsLoadKeepsWhatWasReadAndStartsTheRest) {
  test::CreateEmptySettingsKey();
  ASSERT_TRUE(test::PutRawValue("websocket.ip", "127.0.0.1", test::TRawKind::String));
  const std::string storedPort = test::FreeLocalPort();
  ASSERT_TRUE(test::PutRawValue("websocket.port", storedPort, test::TRawKind::String));
  // Named to come last whether the store lists values as written or by name (Wine).
  if (!test::PutRawValue("zz.broken", "1", test::TRawKind::Dword))
    GTEST_SKIP() << "this settings store holds only texts";
  bool reachable = false;
  Errors.WhileShown = [&] { reachable = Channel.Published; };
  auto frm = Create();
  ASSERT_EQ(Errors.Shown.size(), 1u);
  EXPECT_TRUE(reachable) << "the server runs and the copy is reachable before the dialog";
  // The stored port is a free one picked for this run, so finding it again proves that a value
  // read before the failing one was kept and not replaced by a default.
  EXPECT_EQ(frm->Setting("websocket.port"), storedPort);
  EXPECT_GT(Port(*frm), 0);
  EXPECT_TRUE(Channel.Receiver);
}

TEST_F(FrmMain, ExitStopsServerAndPortAndEndsTheLoop) {
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  int port = Port(*frm);
  auto client = Connect(*frm);
  // The handle is taken before the exit, since the window lets go of FServer when it closes. The
  // shared pointer keeps the finished flag readable after the server is gone.
  std::shared_ptr<TThreadDone> serverDone = frm->FServer->Handle();

  frm->ActExitExecute();
  EXPECT_TRUE(serverDone->Finished());
  EXPECT_FALSE(PortAccepts(port));
  EXPECT_FALSE(frm->SerialPort1->Active());
  EXPECT_EQ(App.Terminated, 1);
  // The page is told the agent is going away (1001), not dropped.
  std::uint8_t byte0 = 0;
  std::string payload;
  ASSERT_TRUE(client->ReadFrame(byte0, payload, 200));
  // 0x88 is a close frame, and its two payload bytes are the code with the high byte first: 0x03E9
  // is 3 * 256 + 233 = 1001. The length 2 is given to the string so that it is built from exactly
  // these bytes.
  EXPECT_EQ(byte0, 0x88);
  EXPECT_EQ(payload, std::string("\x03\xe9", 2));
  EXPECT_EQ(Receive(*client, 200), std::nullopt);

  frm->ActExitExecute();  // a second Exit only asks the loop again
  frm->BroadcastAnsiText("after close");
}

TEST_F(FrmMain, AboutOpensOnceAndIsBroughtToFrontWhenOpen) {
  WriteSettingsFor("");
  auto frm = Create();
  frm->ActAboutExecute();
  EXPECT_EQ(About.Shown, 1);
  // The fake's ShowModal returns at once and leaves Open false, so the test sets it to play a
  // window that is still on screen. The second command must then raise it and not show another.
  About.Open = true;
  frm->ActAboutExecute();
  EXPECT_EQ(About.Shown, 1);
  EXPECT_EQ(About.Fronted, 1);
}

// Walks OK through its effects in turn: the store, autorun, the reopened port, and the line
// reaching a client that was connected before. The last part gives a device that cannot be opened
// and checks that the choice is stored even so.
TEST_F(FrmMain, SettingsOkStoresEverythingAndReopensThePortAtOnce) {
  const std::string newDevice = "/dev/ttyUSB1";
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  auto client = Connect(*frm);

  Settings.User = [&](TSettingsValues& values) {
    values.Autorun = true;
    values.WebSocketPort = "9999";
    values.WebSocketOrigins = "http://127.0.0.1:8080";
    values.Readers[0].Device = newDevice;
    values.Readers[0].BaudRate = "115200";
    values.Readers[0].Parity = "Odd";
    return true;
  };
  // The command runs the settings fake synchronously: User edits the values and returns true, and
  // by the time this call returns the window has stored and applied them.
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  EXPECT_TRUE(Errors.Shown.empty());

  std::map<std::string, std::string> stored;
  // Collected by name, so the comparison does not depend on the order in which the store lists its
  // values.
  for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
  // The full map is compared: settings the user did not touch are written too, such as databits 8
  // and flowcontrol None, and a value that is not listed here would fail the test.
  EXPECT_EQ(stored,
            (std::map<std::string, std::string>{{"websocket.ip", "127.0.0.1"},
                                                {"websocket.port", "9999"},
                                                {"websocket.origins", "http://127.0.0.1:8080"},
                                                {"websocket.origins.denied", ""},
                                                {"websocket.sameuser", "1"},
                                                {"comport.device", newDevice},
                                                {"comport.baudrate", "115200"},
                                                {"comport.databits", "8"},
                                                {"comport.stopbits", "1"},
                                                {"comport.parity", "Odd"},
                                                {"comport.flowcontrol", "None"},
                                                {"comport.kind", "text"},
                                                {"comport.name", ""},
                                                {"comport.mifare", "0"},
                                                // a port the list did not describe
                                                {"comport.id", ""}}));
  EXPECT_TRUE(IsAutorun());
  EXPECT_EQ(frm->SerialPort1->Device, newDevice);
  EXPECT_EQ(frm->SerialPort1->BaudRate(), br115200);
  EXPECT_EQ(frm->SerialPort1->Parity(), pOdd);
  EXPECT_EQ(frm->ReaderStateText(), "подключён");

  // The new device is read at once; the server keeps its port until restart.
  Parts.Reader->Receive("Em-Marine 999,00001\r\n");
  EXPECT_EQ(Receive(*client), "999,00001");

  // OK with a device that cannot be opened (none named): stored, then reported.
  Parts.Unplug();
  Settings.User = [](TSettingsValues& values) {
    values.Readers[0].Device = "";
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  ASSERT_EQ(Errors.Shown.size(), 1u);
  ExpectOpenError(Errors.Shown[0], "");
  EXPECT_FALSE(frm->SerialPort1->Active());
  EXPECT_EQ(frm->Setting("comport.device"), "");
  // Autorun was turned on above and TearDown does not clear it, so it is switched off here.
  SetAutorun(false);
}

TEST_F(FrmMain, SettingsThatCannotBeStoredAreReportedAndStillApplyForThisRun) {
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  // Spoilt only after Create, so that start-up reads the settings normally and the one failure
  // comes from saving them at OK.
  const std::string where = test::MakeSettingsKeyUnwritable();
  Settings.User = [](TSettingsValues& values) {
    values.WebSocketOrigins = "http://127.0.0.1:8080";
    values.Readers[0].Device = "/dev/ttyUSB1";
    values.Readers[0].BaudRate = "115200";
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  // Put back before the checks, so that a failed ASSERT cannot leave the store unwritable for the
  // tests that follow.
  test::MakeSettingsKeyWritable();

  ASSERT_EQ(Errors.Shown.size(), 1u);
  const std::string told = Errors.Shown[0];
  const std::string prefix = "Could not save the settings to " + where + ": ";
  EXPECT_EQ(told.rfind(prefix, 0), 0u) << told;
  EXPECT_GT(told.size(), prefix.size()) << "the system's reason is missing: " << told;
  // None of the new choice reached the store, so what holds below can come only from the running
  // window.
  EXPECT_TRUE(test::RawValues().empty());
  // The choice holds for this run all the same.
  EXPECT_EQ(frm->Setting("websocket.origins"), "http://127.0.0.1:8080");
  EXPECT_EQ(frm->SerialPort1->Device, "/dev/ttyUSB1");
  EXPECT_EQ(frm->SerialPort1->BaudRate(), br115200);
  EXPECT_EQ(frm->ReaderStateText(), "подключён");
}

// Start at log-on is kept apart from the other settings. Its failure is reported under its own
// name, IsAutorun stays false, and the rest of the choice is stored all the same.
TEST_F(FrmMain, StartAtLogOnThatCannotBeStoredIsReportedAndNotLoggedAsOn) {
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  const std::string where = test::MakeAutorunUnwritable();
  if (where.empty()) GTEST_SKIP() << "the system's store cannot be spoilt safely here";
  Settings.User = [](TSettingsValues& values) {
    values.Autorun = true;
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  // Restored before the checks for the same reason as the settings key: an ASSERT that fails must
  // not leave it spoilt.
  test::MakeAutorunWritable();

  ASSERT_EQ(Errors.Shown.size(), 1u);
  const std::string prefix = std::string("Could not save start at log-on to ") + where + ": ";
  EXPECT_EQ(Errors.Shown[0].rfind(prefix, 0), 0u) << Errors.Shown[0];
  EXPECT_GT(Errors.Shown[0].size(), prefix.size()) << "the system's reason is missing";
  EXPECT_FALSE(IsAutorun());
  // The other settings were stored all the same.
  EXPECT_FALSE(test::RawValues().empty());
}

// Another program's socket listening on 127.0.0.1 (its port is taken).
struct TPortHolder {
  TTcpSocket Socket;
  int Port = 0;
  // Port "0" lets the system choose a free port, and LocalPort then tells which one. For a port
  // that was named, a Port of 0 afterwards means it could not be taken. The port is held for as
  // long as this object lives.
  explicit TPortHolder(const std::string& port = "0") {
    Socket.Bind("127.0.0.1", port);
    Socket.Listen();
    Port = Socket.LocalPort();
  }
};

TEST_F(FrmMain, APortHeldByAnotherProgramIsRetriedUntilFreedAndToldOnceEachWay) {
  // Held by pointer so that the test can free the port halfway by destroying the holder.
  auto holder = std::make_unique<TPortHolder>();
  ASSERT_GT(holder->Port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(holder->Port);
  WriteSettings({{"websocket.ip", "127.0.0.1"}, {"websocket.port", std::to_string(holder->Port)}});
  auto frm = Create();

  // At start, through the error view, as the reader's failures are.
  ASSERT_TRUE(test::PumpUntil([&] { return !Errors.Shown.empty(); }));
  // Only the opening is fixed, as the reason after it is the system's. The state text repeats the
  // whole error and adds the retry interval of 2 seconds, which is the step the clock is advanced
  // by below.
  const std::string failed = "Веб-сокет не может слушать " + address + ": ";
  EXPECT_EQ(Errors.Shown[0].rfind(failed, 0), 0u) << Errors.Shown[0];
  EXPECT_GT(Errors.Shown[0].size(), failed.size()) << "the system's reason";
  EXPECT_TRUE(frm->ServerRetrying());
  EXPECT_EQ(frm->ServerStateText(), Errors.Shown[0] + "; повтор каждые 2 с");

  // Failed tries are quiet.
  for (int i = 0; i < 3; ++i) {
    Parts.Time.Advance(std::chrono::seconds(2));
    // Stepping the clock only starts a try. The attempt itself runs in the server and its failure
    // comes back as a main-thread event, so events are pumped before the counts are checked.
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Errors.Shown.size(), 1u);
  EXPECT_TRUE(Tray.Notices.empty());

  // Freed: served from the next try on, and told once.
  holder.reset();
  Parts.Time.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(test::PumpUntil([&] { return !frm->ServerRetrying(); }));
  EXPECT_EQ(frm->ServerStateText(), "слушает " + address);
  EXPECT_EQ(Tray.Notices,
            std::vector<std::string>{"Мервейн: Веб-сокет снова слушает " + address + "."});
  auto client = Connect(*frm);
  ASSERT_TRUE(Channel.Receiver);
  Channel.Receiver("served again");
  EXPECT_EQ(Receive(*client), "served again");
  EXPECT_EQ(Errors.Shown.size(), 1u);
}

// Goes from one taken port to another taken port, then to a free one, and finally exits a second
// window in the middle of its retries. Each step checks that nothing of the earlier address is
// left running.
TEST_F(FrmMain, ANewAddressEndsTheRetriesForTheOldAndExitIsImmediate) {
  TPortHolder held, alsoHeld;
  WriteSettings({{"websocket.ip", "127.0.0.1"}, {"websocket.port", std::to_string(held.Port)}});
  auto frm = Create();
  ASSERT_TRUE(test::PumpUntil([&] { return !Errors.Shown.empty(); }));
  ASSERT_TRUE(frm->ServerRetrying());

  // Another taken port: the old one is let go; the new failure is news, told
  // from the tray since the program runs already.
  Settings.User = [&](TSettingsValues& values) {
    values.WebSocketPort = std::to_string(alsoHeld.Port);
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  ASSERT_TRUE(test::PumpUntil([&] { return !Tray.Notices.empty(); }));
  const std::string failed =
      "Мервейн: Веб-сокет не может слушать 127.0.0.1:" + std::to_string(alsoHeld.Port) + ": ";
  EXPECT_EQ(Tray.Notices[0].rfind(failed, 0), 0u) << Tray.Notices[0];
  // Still the one error from start-up: the second failure went to the tray and opened no dialog.
  EXPECT_EQ(Errors.Shown.size(), 1u);

  // A free port: served at once, nothing retried any more.
  Settings.User = [](TSettingsValues& values) {
    values.WebSocketPort = test::FreeLocalPort();
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  EXPECT_GT(Port(*frm), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !frm->ServerRetrying(); }));
  EXPECT_EQ(frm->ServerStateText(), "слушает 127.0.0.1:" + std::to_string(Port(*frm)));
  // Nothing is left running on the fake clock, so the retry timer of the old address was really
  // stopped and is not merely being ignored.
  EXPECT_EQ(Parts.Time.Running(), 0u);
  EXPECT_EQ(Tray.Notices.size(), 1u) << "a new address is no return of the old";

  // Exit while the server is being retried ends at once.
  WriteSettings({{"websocket.ip", "127.0.0.1"}, {"websocket.port", std::to_string(held.Port)}});
  auto again = Create();
  ASSERT_TRUE(test::PumpUntil([&] { return again->ServerRetrying(); }));
  Parts.Time.Advance(std::chrono::seconds(2));  // a retry's server is setting up or turning
  // Measured by the real clock, as the fake one stands still. The 1 second limit is below the 2
  // second retry interval, so an exit that waited for the next try would fail.
  auto started = std::chrono::steady_clock::now();
  again->ActExitExecute();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(again->FServer, nullptr);
  EXPECT_FALSE(again->ServerRetrying());
}

TEST_F(FrmMain, TheAdministratorsValuesWinAreShownLockedAndAreNeverWrittenBack) {
  // The rows below keep pointers into this string, so it has to outlive them and must not change.
  const std::string adminPort = test::FreeLocalPort();
  // user/policy null: not there; typed: what the window gives back for it.
  struct Row {
    const char* name;
    const char* user;
    const char* policy;
    const char* typed;
    // The value Setting must give before OK: the administrator's where there is one, otherwise the
    // user's. For comport.baudrate, 9600 from the user and 115200 from the policy give 115200.
    const char* effective;
    // What the user's own store must hold after OK, null meaning no value at all. For
    // websocket.port the user has 1 and 2 is typed, yet the policy locks it, so the store keeps 1;
    // comport.parity has no policy, so the typed Even replaces Odd.
    const char* storedAfterOk;
  } rows[] = {
      {"websocket.ip", "127.0.0.1", nullptr, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"websocket.port", "1", adminPort.c_str(), "2", adminPort.c_str(), "1"},
      {"comport.device", ReaderDevice, nullptr, ReaderDevice, ReaderDevice, ReaderDevice},
      {"comport.baudrate", "9600", "115200", "19200", "115200", "9600"},
      {"comport.parity", "Odd", nullptr, "Even", "Odd", "Even"},
      {"websocket.origins", "https://mine.example", "https://admin.example",
       "https://typed.example", "https://admin.example", "https://mine.example"},
      {"websocket.sameuser", nullptr, "0", "1", "0", nullptr},
      // Not in the window, yet stored at OK: the administrator's stays out too.
      {"comport.id", "USB\\VID_0403", "USB\\VID_1A86", "USB\\VID_1A86", "USB\\VID_1A86",
       "USB\\VID_0403"},
  };
  test::CreateEmptySettingsKey();
  for (const Row& row : rows) {
    if (row.user) {
      ASSERT_TRUE(test::PutRawValue(row.name, row.user, test::TRawKind::String));
    }
    if (row.policy) {
      ASSERT_TRUE(test::PutPolicyValue(row.name, row.policy));
    }
  }
  // A question view is supplied so that a question would be recorded if one were asked; without it
  // the empty list at the end would prove nothing. It is declared before the window, which keeps a
  // pointer to it.
  TFakeQuestions questions;
  QuestionsView = &questions;
  auto frm = Create();
  for (const Row& row : rows) EXPECT_EQ(frm->Setting(row.name), row.effective) << row.name;
  EXPECT_GT(Port(*frm), 1) << "listens where the administrator said";
  EXPECT_EQ(frm->SerialPort1->BaudRate(), br115200);

  Settings.User = [&](TSettingsValues& values) {
    // FindSetting gives null for a name that the window does not edit, such as comport.id, and
    // that row is skipped. The locked fields are overwritten as well, to show that a changed value
    // coming back for them is ignored.
    for (const Row& row : rows)
      if (const TSettingInfo* setting = FindSetting(row.name))
        *FieldOf(values, *setting) = row.typed;
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  ASSERT_EQ(Settings.Shown.size(), 1u);
  // The locked names in the order the window receives them. comport.id also has a policy value but
  // is not listed, as it is no field of this window.
  EXPECT_EQ(Settings.Shown[0].SetByAdmin,
            (std::vector<std::string>{"websocket.port", "comport.baudrate", "websocket.origins",
                                      "websocket.sameuser"}));
  std::map<std::string, std::string> stored;
  for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TSettingInfo* setting = FindSetting(row.name);
    if (row.policy && setting) {
      EXPECT_EQ(*FieldOf(Settings.Shown[0], *setting), row.policy);
    }
    // A policy value still wins after OK; a setting without one now has what was typed.
    EXPECT_EQ(frm->Setting(row.name), row.policy ? row.policy : row.typed);
    // Indexing the map would add an empty entry for a missing name, so a value that must be absent
    // is counted and not looked up.
    if (row.storedAfterOk)
      EXPECT_EQ(stored[row.name], row.storedAfterOk);
    else
      EXPECT_EQ(stored.count(row.name), 0u) << "written into the user's store";
  }
  EXPECT_EQ(frm->SerialPort1->BaudRate(), br115200);

  // The administrator's list is final: any other page is refused, never asked about.
  const int port = Port(*frm);
  test::TRawClient admitted;
  EXPECT_EQ(admitted.Open(port, "Origin: https://admin.example\r\n").rfind("HTTP/1.1 101", 0), 0u);
  for (const char* origin : {"https://mine.example", "https://typed.example"}) {
    test::TRawClient refused;
    ASSERT_TRUE(refused.Connect(port));
    refused.Socket.SendString(
        test::TRawClient::Request(port, std::string("Origin: ") + origin + "\r\n"));
    EXPECT_EQ(refused.ReadToEnd(), "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n") << origin;
  }
  // A question would reach the fake through the main thread, so it is given time to show up before
  // the list is found empty.
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(questions.Asked.empty());
}

TEST_F(FrmMain, AnAnswerGivenWhileTheSettingsWindowIsOpenSurvivesOk) {
  // typed null: the list left as the window showed it.
  struct Case {
    const char* name;
    const char* stored;
    // Null leaves the field as shown, while an empty string means that the user cleared the list.
    // The last case relies on the difference: its allowed list must end up empty.
    const char* typedOrigins;
    const char* typedDenied;
    TOriginAnswer answer;
    const char* origins;
    const char* denied;
  } cases[] = {
      {"allowed, lists untouched", "https://a.example", nullptr, nullptr, TOriginAnswer::Allowed,
       "https://a.example https://new.example", ""},
      {"refused, lists untouched", "https://a.example", nullptr, nullptr, TOriginAnswer::Refused,
       "https://a.example", "https://new.example"},
      {"allowed, the list edited", "https://a.example https://b.example",
       "https://b.example https://c.example", nullptr, TOriginAnswer::Allowed,
       "https://b.example https://c.example https://new.example", ""},
      {"refused, both lists edited", "https://a.example", "", "https://x.example",
       TOriginAnswer::Refused, "", "https://x.example https://new.example"},
  };
  // Take the third case: the store has a and b, the window is opened with them, and new is allowed
  // meanwhile. The user returns b and c. The result is b, c and new: a stays removed, c is added,
  // and the answer the window did not know of is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings({{"websocket.ip", "127.0.0.1"},
                   {"websocket.port", test::FreeLocalPort()},
                   {"websocket.origins", c.stored},
                   {"websocket.origins.denied", ""}});
    Settings.Shown.clear();
    // Each window ends with its turn of the loop, so the next case starts with its own server and
    // freshly read lists.
    auto frm = Create();
    Settings.User = [&](TSettingsValues& values) {
      // Runs inside ShowModal, after the window was given its values and before OK is returned.
      // The lists in values therefore do not contain the new origin, and storing them as they are
      // would lose the answer.
      frm->OriginAnswered(NormalizeOrigin("https://new.example"), c.answer);
      if (c.typedOrigins) values.WebSocketOrigins = c.typedOrigins;
      if (c.typedDenied) values.WebSocketDeniedOrigins = c.typedDenied;
      return true;
    };
    frm->RunCommand(&TFrmMain::ActSettingsExecute);
    std::map<std::string, std::string> stored;
    for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
    EXPECT_EQ(stored["websocket.origins"], c.origins);
    EXPECT_EQ(stored["websocket.origins.denied"], c.denied);
    // The running server must follow the same merged lists as the store, so the new origin is
    // looked up in its rules as well.
    const TAdmissionRules rules = frm->FServer->AdmissionRules();
    EXPECT_EQ(OriginSetHas(c.answer == TOriginAnswer::Allowed ? rules.Origins : rules.Denied,
                           NormalizeOrigin("https://new.example")),
              true);
  }
}

TEST_F(FrmMain, WithARangeTheHintStateAndStatusNameThePortInUse) {
  // Two ports in a row, the first held by another program.
  TPortHolder first;
  // Checks that the next port is free by taking it for a moment. It is closed again before the
  // window starts, while the first stays held, so a range such as 4000-4001 can only be served on
  // its second port.
  TPortHolder probe(std::to_string(first.Port + 1));
  if (probe.Port == 0) GTEST_SKIP() << "the port after " << first.Port << " is taken";
  probe.Socket.CloseSocket();
  const std::string range = std::to_string(first.Port) + "-" + std::to_string(first.Port + 1);
  WriteSettings({{"websocket.ip", "127.0.0.1"}, {"websocket.port", range}});
  auto frm = Create();
  const int port = Port(*frm);
  EXPECT_EQ(port, first.Port + 1);
  EXPECT_EQ(frm->ServerStateText(), "слушает 127.0.0.1:" + std::to_string(port));
  // The server listens before the window hears of it: the hint follows its event.
  const std::string hint = "Мервейн v" + AppVersion() + ", порт " + std::to_string(port);
  EXPECT_TRUE(test::PumpUntil([&] { return Tray.Hint == hint; })) << Tray.Hint;
  // The comma before the key and the brace after the number pin the whole value, so 4000 could not
  // match within 40001.
  EXPECT_NE(Status(*frm).find(",\"port\":" + std::to_string(port) + "}"), std::string::npos);
  EXPECT_TRUE(Errors.Shown.empty());
}

TEST_F(FrmMain, BadStoredValuesAreNamedOnceAtStartAndTheirDefaultsApply) {
  const std::string port = test::FreeLocalPort();
  WriteSettings({{"websocket.ip", ""},
                 {"websocket.port", port},
                 {"comport.baudrate", "fast"},
                 {"comport.device", ReaderDevice}});
  auto frm = Create();
  // Both bad values are named in one dialog, a line each, and the good port and device stored
  // beside them are still used.
  ASSERT_EQ(Errors.Shown.size(), 1u);
  EXPECT_EQ(Errors.Shown[0],
            "websocket.ip: «» — пустой адрес, используется 127.0.0.1\n"
            "comport.baudrate: «fast» — нет среди допустимых значений, используется 9600");
  EXPECT_EQ(Port(*frm), std::stoi(port));
  EXPECT_EQ(frm->ServerStateText(), "слушает 127.0.0.1:" + port);
  EXPECT_EQ(frm->SerialPort1->BaudRate(), br__9600);
  EXPECT_EQ(frm->ReaderStateText(), "подключён");

  // Every interface only when asked for in so many words, and then said so.
  test::RemoveSettingsKey();
  WriteSettings({{"websocket.ip", "0.0.0.0"}, {"websocket.port", test::FreeLocalPort()}});
  Errors.Shown.clear();
  auto open = Create();
  const int listening = Port(*open);
  EXPECT_EQ(Errors.Shown, std::vector<std::string>{});
  EXPECT_EQ(open->ServerStateText(),
            "слушает 0.0.0.0:" + std::to_string(listening) + " (все интерфейсы)");
}

}  // namespace
}  // namespace mervane

namespace mervane {
namespace {

// 25 new sites at once (a page with as many iframes): one question on
// screen, four in line (the five an hour allows), the others refused at once
// without a question.
TEST_F(FrmMain, QuestionsComeOneAtATimeAndPastTheLineOriginsAreRefusedUnasked) {
  WriteSettings({{"websocket.ip", "127.0.0.1"},
                 {"websocket.port", test::FreeLocalPort()},
                 {"websocket.origins", ""},
                 {"websocket.origins.denied", ""}});
  // Declared before the window and the clients, so the callbacks it holds and the window's pointer
  // to it stay valid until the window is gone.
  TFakeQuestions questions;
  QuestionsView = &questions;
  auto frm = Create();
  const int port = Port(*frm);
  std::vector<std::unique_ptr<test::TRawClient>> clients;
  std::vector<std::string> origins;
  for (int i = 0; i < 25; ++i) {
    origins.push_back("https://evil" + std::to_string(i) + ".example");
    clients.push_back(std::make_unique<test::TRawClient>());
    ASSERT_TRUE(clients.back()->Connect(port));
    clients.back()->Socket.SendString(
        test::TRawClient::Request(port, "Origin: " + origins.back() + "\r\n"));
  }
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n";
  // Those past the line are refused as soon as their handshakes are read
  // (slowly under Wine); the others keep waiting.
  std::vector<bool> refused(clients.size(), false);
  // Real time bounds the wait, so a refusal that does not come makes the checks below fail and
  // does not hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Of the 25 clients one is being asked about and four are in line, so 20 refusals are awaited.
  while (std::count(refused.begin(), refused.end(), true) < 20 &&
         std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (refused[i]) continue;
      // Waits 10 ms at a time, since at this point nobody knows which clients will be refused: an
      // empty answer means that this one is still waiting, and it is tried again on the next
      // round.
      const std::string got = clients[i]->ReadToEnd(10);
      if (got.empty()) continue;
      refused[i] = true;
      EXPECT_EQ(got, forbidden);
    }
  }
  // Leaves time for a refusal too many to arrive. Only then are the silent clients counted, and
  // exactly five must be left.
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < clients.size(); ++i)
    if (!refused[i] && clients[i]->ReadToEnd(10).empty()) waiting.push_back(i);
  ASSERT_EQ(waiting.size(), 5u) << "one shown, four in line";
  ASSERT_EQ(questions.Asked.size(), 1u);

  // Each answer brings the next one in line, one at a time, in order.
  std::set<std::string> asked;
  for (int turn = 0; turn < 5; ++turn) {
    // Shown holds the questions still open. Answer takes one out, and the next in line has to come
    // in before the turn can go on; Asked grows by one each turn, which shows that none came
    // early.
    ASSERT_TRUE(test::PumpUntil([&] { return questions.Shown.size() == 1; }));
    ASSERT_EQ(questions.Asked.size(), static_cast<std::size_t>(turn + 1));
    const std::string origin = questions.Asked.back();
    asked.insert(origin);
    questions.Answer(origin, turn == 0 ? TOriginAnswer::Allowed : TOriginAnswer::Refused);
    // Handshakes may be read in another order than they were sent, so the client belonging to a
    // question is found by its origin and not by the turn.
    const std::size_t client = std::find(origins.begin(), origins.end(), origin) - origins.begin();
    ASSERT_LT(client, origins.size());
    // The allowed connection stays open, so only its response head is read. A refused one ends
    // after the 403 and can be read to its end.
    if (turn == 0)
      EXPECT_EQ(clients[client]->ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
    else
      EXPECT_EQ(clients[client]->ReadToEnd(), forbidden);
  }
  EXPECT_EQ(asked.size(), 5u);
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(questions.Shown.empty());
  // Only the answers are stored; none of the origins refused unasked.
  std::map<std::string, std::string> stored;
  for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
  // One answer was Allowed and four were Refused. The 20 origins turned away without a question
  // must be in neither list, or they could not be asked about later.
  EXPECT_EQ(ParseOriginSet(stored["websocket.origins"]).size(), 1u);
  EXPECT_EQ(ParseOriginSet(stored["websocket.origins.denied"]).size(), 4u);
}

}  // namespace
}  // namespace mervane

namespace mervane {
namespace {

// Readers 2..8 each behind a fake device of their own, in the order they are
// made (by number); reader 1 keeps Parts.Reader.
struct TSeveralReaderParts : TFakeParts {
  // Indexed by the order of making, not by reader number: with readers 1, 2 and 4 set, More[0] is
  // reader 2 and More[1] is reader 4.
  std::vector<std::shared_ptr<test::TFakeDevice>> More;
  bool First = true;
  std::unique_ptr<TSerialPort> CreateSerialPort() override {
    // Relies on reader 1's port being made first; that one goes to the base class, so
    // TFakeParts::Reader drives it.
    if (First) {
      First = false;
      return TFakeParts::CreateSerialPort();
    }
    More.push_back(std::make_shared<test::TFakeDevice>());
    return std::make_unique<TSerialPort>(
        std::make_unique<TSerialDevice>(std::make_unique<test::TFakeSerialComm>(More.back())));
  }
};

class FrmMainReaders : public FrmMain {
 protected:
  // Starts the window with reader 1 and the extra settings given. It does not go through Make,
  // because the window must get MoreParts here and not the fixture's single-reader Parts.
  std::unique_ptr<TFrmMain> CreateWith(
      const std::vector<std::pair<std::string, std::string>>& more) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"websocket.ip", "127.0.0.1"},
        {"websocket.port", test::FreeLocalPort()},
        {"comport.device", "/dev/ttyUSB0"}};
    values.insert(values.end(), more.begin(), more.end());
    WriteSettings(values);
    auto frm = std::make_unique<TFrmMain>(
        TFrmMainViews{Tray, Settings, About, Errors, App, QuestionsView}, MoreParts, &Channel, "");
    Settings.Open = true;  // what each reader sends reaches an open settings window
    frm->FormCreate();
    return frm;
  }
  // A client offering the structured subprotocol after another one.
  std::unique_ptr<test::TRawClient> ConnectStructured(TFrmMain& frm) {
    auto client = std::make_unique<test::TRawClient>();
    // The client offers two protocols and the server must choose the second. The answer is
    // searched for the header with the line breaks around it, so a longer value or a list of both
    // would not match.
    const std::string answer =
        client->Open(Port(frm), "Sec-WebSocket-Protocol: mervane.v1, mervane.v2+json\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nSec-WebSocket-Protocol: mervane.v2+json\r\n"), std::string::npos)
        << answer;
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    return client;
  }
  // Parsing is told not to throw: text that is no JSON gives a discarded value, and a message that
  // does not come gives the string "nothing".
  static nlohmann::json ReceiveJson(test::TRawClient& client) {
    std::optional<std::string> text = Receive(client);
    if (!text) return "nothing";
    return nlohmann::json::parse(*text, nullptr, false);
  }

  TSeveralReaderParts MoreParts;
  // What the open settings window was shown: "<reader number> <printable bytes>".
  std::vector<std::string> Received() const {
    // Slots count from 0 and reader numbers from 1, so slot 1 is written as "2 ...". Control bytes
    // are made printable, which lets a test compare framing bytes and line ends as text.
    std::vector<std::string> received;
    for (const auto& [slot, raw] : Settings.Lines)
      received.push_back(std::to_string(slot + 1) + " " + PrintableBytes(raw));
    return received;
  }
};

// A frame is 0x02, ten hex digits, two checksum digits and 0x03. The checksum is the XOR of the
// five bytes: 0A ^ 00 ^ 4D ^ 76 ^ 03 = 32. The literal is split because a hex escape takes in
// every hex digit after it, so "\x020A" in one piece would not be 0x02.
const std::string Frame =
    "\x02"
    "0A004D760332\x03";

TEST_F(FrmMainReaders, EachReaderIsRelayedInItsKindAndStructuredClientsGetItsNameAndForms) {
  auto frm = CreateWith({{"reader2.device", "/dev/ttyUSB1"},
                         {"reader2.kind", "framed"},
                         {"reader2.name", "Вход"},
                         {"reader4.device", "/dev/ttyUSB2"},
                         {"reader4.mifare", "1"},
                         {"reader5.device", ""}});  // not set: no reader
  EXPECT_TRUE(Errors.Shown.empty());
  // Two devices besides reader 1's: reader 3 is not mentioned and reader 5 has an empty device, so
  // no port is made for either.
  ASSERT_EQ(MoreParts.More.size(), 2u);
  auto plain = Connect(*frm);
  auto structured = ConnectStructured(*frm);

  MoreParts.Reader->Receive("Em-Marine[5500] 126,58404\r\n");
  EXPECT_EQ(Receive(*plain), "126,58404");
  nlohmann::json event = ReceiveJson(*structured);
  EXPECT_EQ(event["type"], "card");
  EXPECT_EQ(event["reader"],
            (nlohmann::json{{"number", 1}, {"name", "/dev/ttyUSB0"}, {"device", "/dev/ttyUSB0"}}));
  EXPECT_EQ(event["kind"], "em-marine");
  EXPECT_EQ(event["code"], "126,58404");
  EXPECT_EQ(event["raw"], "Em-Marine[5500] 126,58404");
  // Both forms are the same three bytes: 126 * 65536 + 58404 = 8315940, padded to eight digits for
  // dez8.
  EXPECT_EQ(event["forms"], (nlohmann::json{{"dez8", "08315940"}, {"w26", "126,58404"}}));

  MoreParts.More[0]->Receive(Frame);
  EXPECT_EQ(Receive(*plain), "077,30211");
  event = ReceiveJson(*structured);
  EXPECT_EQ(event["reader"]["name"], "Вход");
  EXPECT_EQ(event["reader"]["number"], 2);
  EXPECT_EQ(event["raw"], "\\x020A004D760332\\x03");
  // The number is the low bytes 4D7603 of the frame: 4D is 77 and 7603 is 30211, giving 077,30211
  // for w26, and 77 * 65536 + 30211 = 5076483 for the decimal forms, padded to ten and eight
  // digits. The first byte, 0A, shows only in hex10.
  EXPECT_EQ(event["forms"], (nlohmann::json{{"hex10", "0A004D7603"},
                                            {"dez10", "0005076483"},
                                            {"dez8", "05076483"},
                                            {"w26", "077,30211"}}));

  // Mifare lines: their code only where the reader is set so.
  const std::string mifare = "Mifare[BCD14264] 1K (0004,08) 066,53692";
  MoreParts.More[1]->Receive(mifare + "\r\n");
  EXPECT_EQ(Receive(*plain), "066,53692");
  event = ReceiveJson(*structured);
  EXPECT_EQ(event["reader"]["number"], 4);
  EXPECT_EQ(event["kind"], "mifare");
  EXPECT_EQ(event["code"], "066,53692");
  EXPECT_EQ(event["forms"]["uid"], "BCD14264");
  EXPECT_EQ(event["forms"]["uid_reversed"], "6442D1BC");
  // The code is the low three bytes of the reversed UID 6442D1BC: 42 is 66 and D1BC is 53692.
  EXPECT_EQ(event["forms"]["w26"], "066,53692");
  // The same line on reader 1, which lacks the mifare setting: plain clients get it whole, and the
  // structured event has the text and the UID form but no code.
  MoreParts.Reader->Receive(mifare + "\r\n");
  EXPECT_EQ(Receive(*plain), mifare);
  event = ReceiveJson(*structured);
  EXPECT_EQ(event["text"], mifare);
  EXPECT_FALSE(event.contains("code"));
  EXPECT_EQ(event["forms"]["uid"], "BCD14264");

  // A text handed over: its own kind of message.
  Channel.Receiver("from a later start");
  EXPECT_EQ(Receive(*plain), "from a later start");
  EXPECT_EQ(ReceiveJson(*structured),
            (nlohmann::json{{"type", "text"}, {"text", "from a later start"}}));

  // One reader unplugged: the others go on, and every place says which.
  MoreParts.More[0]->Unplug();
  test::PumpUntil([&] { return frm->ReaderStateText().find("жду") != std::string::npos; });
  // Readers keep their configured numbers, so the list goes 1, 2, 4. A reader with a name is
  // written with its device in brackets, one without by its device alone.
  EXPECT_EQ(frm->ReaderStateText(),
            "1. /dev/ttyUSB0: подключён\n2. Вход (/dev/ttyUSB1): нет устройства, жду "
            "подключения\n4. /dev/ttyUSB2: подключён");
  EXPECT_EQ(Tray.Hint, "Мервейн v" + AppVersion() + ", считыватели: 2 из 3 подключены");
  EXPECT_EQ(Tray.Notices, std::vector<std::string>{"Мервейн: Считыватель «Вход» на /dev/ttyUSB1 "
                                                   "отключён. Подключение восстановится, когда "
                                                   "он появится."});
  // Sent after reader 2 was unplugged, to show that one lost reader does not hold up another.
  MoreParts.Reader->Receive("Em-Marine 123,45678\r\n");
  EXPECT_EQ(Receive(*plain), "123,45678");
  // Parsed and compared as JSON, so spacing and key order do not matter, while the order of the
  // readers does. Reader 2 is "waiting" here and the other two are "connected".
  nlohmann::json status = nlohmann::json::parse(Status(*frm));
  EXPECT_EQ(status["reader"], "connected");
  EXPECT_EQ(status["readers"],
            nlohmann::json::parse(R"([{"number":1,"name":"/dev/ttyUSB0","device":"/dev/ttyUSB0",
              "state":"connected"},{"number":2,"name":"Вход","device":"/dev/ttyUSB1",
              "state":"waiting"},{"number":4,"name":"/dev/ttyUSB2","device":"/dev/ttyUSB2",
              "state":"connected"}])"));
  EXPECT_EQ(Received().front(), "1 Em-Marine[5500] 126,58404");
  EXPECT_EQ(Received()[1], "2 \\x020A004D760332\\x03");
}

TEST_F(FrmMainReaders, AFramedReaderDropsWhatIsNoFrameCountsItAndTellsItOnce) {
  auto frm = CreateWith({{"reader2.device", "/dev/ttyUSB1"}, {"reader2.kind", "framed"}});
  auto plain = Connect(*frm);
  // The digits of a good frame with 33 where the XOR of the five bytes gives 32.
  MoreParts.More[0]->Receive(
      "\x02"
      "0A004D760333\x03");                                // wrong checksum
  MoreParts.More[0]->Receive("Em-Marine 123,45678\r\n");  // a text reader set as framed
  // The settings window is shown the dropped bytes as well, CR LF included, since a framed
  // reader's data is not cut into lines. Waiting for both entries makes sure the two pieces were
  // handled before silence is expected from the client.
  test::PumpUntil([&] { return Received().size() == 2; });
  EXPECT_EQ(Received(), (std::vector<std::string>{"2 \\x020A004D760333\\x03",
                                                  "2 Em-Marine 123,45678\\x0D\\x0A"}));
  EXPECT_EQ(Receive(*plain, 300), std::nullopt) << "nothing dropped is relayed";
  // Two pieces were dropped but the user is told once; the running count goes into the state text,
  // as "отброшено: 2" below.
  ASSERT_EQ(Tray.Notices.size(), 1u);
  EXPECT_NE(Tray.Notices[0].find("на /dev/ttyUSB1 прислал данные не в виде кадров"),
            std::string::npos)
      << Tray.Notices[0];
  EXPECT_NE(frm->ReaderStateText().find("2. /dev/ttyUSB1: подключён; отброшено: 2"),
            std::string::npos)
      << frm->ReaderStateText();
  // Earlier rubbish must not spoil what follows: the next whole frame is relayed as usual.
  MoreParts.More[0]->Receive(Frame);
  EXPECT_EQ(Receive(*plain), "077,30211");
}

#ifndef _WIN32
// End to end with the real pcscd, its virtual reader and a card of the test's
// own: the only real PC/SC use of this program, as pcsc-lite's client takes
// the daemon's socket once per process.
TEST_F(FrmMainReaders, APcscReaderGivesPlainClientsTheUidCodeAndStructuredOnesItsFormsAndAtr) {
  if (!test::TPcscdDaemon::Installed()) GTEST_SKIP() << "pcscd or the vpcd driver is not installed";
  test::TPcscdDaemon& daemon = test::TPcscdDaemon::Get();
  std::string why;
  ASSERT_TRUE(daemon.Start(why)) << why;
  // Set before CreateWith, because the window asks its parts for the PC/SC interface and would
  // otherwise be given the fake world.
  MoreParts.RealPcsc = true;
  auto frm = CreateWith({{"reader2.kind", "pcsc"},
                         {"reader2.device", test::TPcscdDaemon::Slot0},
                         {"reader2.name", "Касса"}});
  EXPECT_TRUE(Errors.Shown.empty());
  // The reader is found by a watcher and not by opening a port in FormCreate, so its connected
  // state has to be waited for.
  ASSERT_TRUE(test::PumpUntil([&] {
    return frm->ReaderStateText().find(
               "2. Касса (Virtual PCD 00 00): подключён: Virtual PCD 00 00") != std::string::npos;
  })) << frm->ReaderStateText();
  EXPECT_NE(Status(*frm).find(
                R"({"number":2,"name":"Касса","device":"Virtual PCD 00 00","state":"connected"})"),
            std::string::npos)
      << Status(*frm);
  EXPECT_EQ(frm->PcscReaders(), std::vector<std::string>{test::TPcscdDaemon::Slot0})
      << "the settings window is offered what the watcher sees";
  auto plain = Connect(*frm);
  auto structured = ConnectStructured(*frm);

  test::TVirtualCard card({0x04, 0xA2, 0x24, 0xB2, 0xC1, 0x23, 0x80});
  ASSERT_TRUE(card.Put(daemon.CardPort(0)));
  // The code is the low three bytes of the reversed UID 8023C1B224A204: 24 is 36 and A204 is
  // 41476. The decimal forms below are the whole seven-byte number, read in either direction.
  EXPECT_EQ(Receive(*plain), "036,41476");
  const nlohmann::json event = ReceiveJson(*structured);
  EXPECT_EQ(event["type"], "card") << event;
  EXPECT_EQ(event["reader"],
            (nlohmann::json{{"number", 2}, {"name", "Касса"}, {"device", "Virtual PCD 00 00"}}));
  EXPECT_EQ(event["code"], "036,41476");
  EXPECT_EQ(event["text"], "036,41476");
  EXPECT_EQ(event["forms"]["uid"], "04A224B2C12380");
  EXPECT_EQ(event["forms"]["uid_reversed"], "8023C1B224A204");
  EXPECT_EQ(event["forms"]["uid_decimal"], "1304178408366976");
  EXPECT_EQ(event["forms"]["uid_reversed_decimal"], "36068111843369476");
  EXPECT_EQ(event["atr"], HexText(test::TVirtualCard::MifareAtr));
  card.Take();

  // A UID of two bytes gives no code: nothing is sent, and the user is told
  // once however often it comes.
  for (int round = 0; round < 2; ++round) {
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(1500));  // seen gone
    test::TVirtualCard shortCard({0x12, 0x34});
    ASSERT_TRUE(shortCard.Put(daemon.CardPort(0)));
    EXPECT_EQ(Receive(*plain, 1500), std::nullopt);
    shortCard.Take();
  }
  // Counts the matching notices only, since other events of the run may have added notices of
  // their own.
  EXPECT_EQ(std::count_if(Tray.Notices.begin(), Tray.Notices.end(),
                          [](const std::string& text) {
                            return text.find("UID короче 3 байт") != std::string::npos;
                          }),
            1)
      << testing::PrintToString(Tray.Notices);
}
#endif

}  // namespace
}  // namespace mervane
