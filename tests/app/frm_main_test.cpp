#include "app/frm_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/app_version.h"
#include "app/autorun.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "base/ascii_case.h"
#include "serial/serial_port.h"
#include "tests/app/settings_fixture.h"
#include "tests/serial/fake_serial_comm.h"
#include "tests/support/test_main_thread.h"
#include "tests/websocket/raw_client.h"
#include "websocket/my_websocket_server.h"

namespace mervane {
namespace {

// A device this system does not have, and the path its open error names.
#ifdef _WIN32
const char* const MissingDevice = "COM7";
const char* const MissingDevicePath = "\\\\.\\COM7";
#else
const char* const MissingDevice = "/dev/mervane-no-such-device";
const char* const MissingDevicePath = MissingDevice;
#endif

struct TFakeTray : ITrayView {
  std::string Hint;
  std::vector<std::string> Notices;
  void SetHint(const std::string& hint) override { Hint = hint; }
  void ShowNotification(const std::string& title, const std::string& text) override {
    Notices.push_back(title + ": " + text);
  }
};

// Records what the window was shown and answers as a user would.
struct TFakeSettings : ISettingsView {
  bool Open = false;
  int Fronted = 0;
  std::vector<TSettingsValues> Shown;
  std::function<bool(TSettingsValues&)> User = [](TSettingsValues&) { return false; };
  bool Visible() const override { return Open; }
  void BringToFront() override { ++Fronted; }
  bool ShowModal(TSettingsValues& values) override {
    Shown.push_back(values);
    return User(values);
  }
};

struct TFakeAbout : IAboutView {
  bool Open = false;
  int Fronted = 0, Shown = 0;
  bool Visible() const override { return Open; }
  void BringToFront() override { ++Fronted; }
  void ShowModal() override { ++Shown; }
};

struct TFakeErrors : IErrorView {
  std::vector<std::string> Shown;
  bool EndProgram = false;
  bool ShowError(const std::string& message) override {
    Shown.push_back(message);
    return EndProgram;
  }
};

struct TFakeApplication : IApplication {
  int Terminated = 0;
  void Terminate() override { ++Terminated; }
};

struct TFakeChannel : IInstanceChannel {
  std::function<void(const std::string&)> Receiver;
  bool OpenAsFirstCopy() override { return true; }
  bool HandOver(std::uint64_t, const std::string&) override { return false; }
  void InstallReceiver(std::function<void(const std::string&)> receiver) override {
    Receiver = std::move(receiver);
  }
  void Publish() override {}
};

// The card reader behind every port the main window opens, whatever device it
// names; the server is the real one.
struct TFakeParts : TFrmMainParts {
  std::shared_ptr<test::TFakeDevice> Reader = std::make_shared<test::TFakeDevice>();
  std::unique_ptr<TSerialPort> CreateSerialPort() override {
    return std::make_unique<TSerialPort>(
        std::make_unique<TSerialDevice>(std::make_unique<test::TFakeSerialComm>(Reader)));
  }
  // Unplugged: the open port fails and the device cannot be opened.
  void Unplug() {
    std::lock_guard<std::mutex> guard(Reader->Lock);
    Reader->Present = false;
    Reader->Vanished = true;
    Reader->Changed.notify_all();
  }
  void PlugIn() {
    std::lock_guard<std::mutex> guard(Reader->Lock);
    Reader->Present = true;
    Reader->Vanished = false;
  }
};

class FrmMain : public testing::Test {
 protected:
  void SetUp() override {
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
    SetAutorun(false);
  }

  void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) {
    test::CreateEmptySettingsKey();
    for (const auto& [name, value] : values)
      ASSERT_TRUE(test::PutRawValue(name, value, test::TRawKind::String));
  }
  void WriteSettingsFor(const std::string& device) {
    WriteSettings({{"websocket.ip", "127.0.0.1"},
                   {"websocket.port", "0"},
                   {"comport.device", device},
                   {"comport.baudrate", "9600"}});
  }

  std::unique_ptr<TFrmMain> Create(std::string startParam = "") {
    auto frm = std::make_unique<TFrmMain>(TFrmMainViews{Tray, Settings, About, Errors, App}, Parts,
                                          &Channel, std::move(startParam));
    frm->FormCreate();
    return frm;
  }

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
    test::PumpUntil([&] {
      frm.FServer->LockConnections();
      bool any = !frm.FServer->Connections().empty();
      frm.FServer->UnlockConnections();
      return any;
    });
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    return client;
  }

  // The server's status answer body (the main thread is served meanwhile).
  static std::string Status(TFrmMain& frm) {
    test::TRawClient client;
    if (!client.Connect(Port(frm))) return "no server";
    client.Socket.SendString("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer = client.ReadToEnd();
    std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? answer : answer.substr(body + 4);
  }
  static std::string StatusReader(TFrmMain& frm) {
    std::string status = Status(frm);
    std::size_t at = status.find("\"reader\":\"");
    if (at == std::string::npos) return status;
    at += 10;
    return status.substr(at, status.find('"', at) - at);
  }

  // The next text message (the main thread is served meanwhile), or nothing.
  static std::optional<std::string> Receive(test::TRawClient& client, int ms = 3000) {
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
  TFakeChannel Channel;
  TFakeParts Parts;
};

const char* const ReaderDevice = "/dev/ttyUSB0";

// An open error as the user is told it: the device, then the system's reason.
void ExpectOpenError(const std::string& shown, const std::string& path) {
  const std::string opening = "Could not open device " + path + ": ";
  EXPECT_EQ(shown.rfind(opening, 0), 0u) << shown;
  EXPECT_GT(shown.size(), opening.size()) << "no reason given: " << shown;
}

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
  EXPECT_EQ(Receive(*first), "no card here");
  EXPECT_EQ(Receive(*second), "no card here");

  ASSERT_TRUE(Channel.Receiver);
  Channel.Receiver("Em-Marine 123,45678");  // handed over: sent unchanged
  EXPECT_EQ(Receive(*first), "Em-Marine 123,45678");
  Channel.Receiver("");
  EXPECT_EQ(Receive(*first, 300), std::nullopt);
}

TEST_F(FrmMain, MissingDeviceIsReportedAndStartUpGoesOn) {
  Parts.Reader->Present = false;
  WriteSettingsFor(MissingDevice);
  auto frm = Create("start argument");
  ASSERT_EQ(Errors.Shown.size(), 1u);
  ExpectOpenError(Errors.Shown[0], MissingDevicePath);
  EXPECT_FALSE(frm->SerialPort1->Active());
  EXPECT_EQ(App.Terminated, 0);
  // The later steps ran: clients are served and hand-overs arrive.
  auto client = Connect(*frm);
  ASSERT_TRUE(Channel.Receiver);
  Channel.Receiver("text from a later start");
  EXPECT_EQ(Receive(*client), "text from a later start");
}

TEST_F(FrmMain, StoredOriginsDecideWhichPagesConnect) {
  WriteSettings({{"websocket.ip", "127.0.0.1"},
                 {"websocket.port", "0"},
                 {"websocket.origins", "https://terna.example"}});
  auto frm = Create();
  const int port = Port(*frm);
  std::uint16_t v[4] = {};
  GetAppVersion(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(Status(*frm), "{\"name\":\"Мервейн\",\"version\":\"" + std::to_string(v[0]) + "." +
                              std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                              std::to_string(v[3]) +
                              "\",\"reader\":\"none\",\"origin\":\"allowed\"}");
  test::TRawClient allowed, other;
  EXPECT_EQ(allowed.Open(port, "Origin: https://terna.example\r\n").rfind("HTTP/1.1 101", 0), 0u);
  ASSERT_TRUE(other.Connect(port));
  other.Socket.SendString(test::TRawClient::Request(port, "Origin: https://evil.example\r\n"));
  EXPECT_EQ(other.ReadToEnd(), "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n");
}

TEST_F(FrmMain, EndingTheProgramFromTheErrorDialogClosesItInOrder) {
  Parts.Reader->Present = false;
  WriteSettingsFor(MissingDevice);
  Errors.EndProgram = true;
  auto frm = Create();
  EXPECT_TRUE(frm->Closed());
  EXPECT_EQ(App.Terminated, 1);
  EXPECT_EQ(frm->FServer, nullptr);
  EXPECT_FALSE(Channel.Receiver);  // nothing after the failed step ran
  frm->BroadcastAnsiText("no server: nothing happens");
}

TEST_F(FrmMain, AFailedSettingsLoadKeepsWhatWasReadAndStartsTheRest) {
  test::CreateEmptySettingsKey();
  ASSERT_TRUE(test::PutRawValue("websocket.ip", "127.0.0.1", test::TRawKind::String));
  ASSERT_TRUE(test::PutRawValue("websocket.port", "0", test::TRawKind::String));
  // Named to come last whether the store lists values as written or by name (Wine).
  if (!test::PutRawValue("zz.broken", "1", test::TRawKind::Dword))
    GTEST_SKIP() << "this settings store holds only texts";
  auto frm = Create();
  ASSERT_EQ(Errors.Shown.size(), 1u);
  EXPECT_EQ(frm->Settings().Value("websocket.port"), "0");
  EXPECT_GT(Port(*frm), 0);
  EXPECT_TRUE(Channel.Receiver);
}

TEST_F(FrmMain, ExitStopsServerAndPortAndEndsTheLoop) {
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  int port = Port(*frm);
  auto client = Connect(*frm);
  std::shared_ptr<TThreadDone> serverDone = frm->FServer->Handle();

  frm->ActExitExecute();
  EXPECT_TRUE(serverDone->Finished());
  EXPECT_FALSE(PortAccepts(port));
  EXPECT_FALSE(frm->SerialPort1->Active());
  EXPECT_EQ(App.Terminated, 1);
  EXPECT_EQ(Receive(*client, 200), std::nullopt);

  frm->ActExitExecute();  // a second Exit only asks the loop again
  frm->BroadcastAnsiText("after close");
}

TEST_F(FrmMain, AboutOpensOnceAndIsBroughtToFrontWhenOpen) {
  WriteSettingsFor("");
  auto frm = Create();
  frm->ActAboutExecute();
  EXPECT_EQ(About.Shown, 1);
  About.Open = true;
  frm->ActAboutExecute();
  EXPECT_EQ(About.Shown, 1);
  EXPECT_EQ(About.Fronted, 1);
}

TEST_F(FrmMain, SettingsShowStoredAndRunningValuesAndCancelChangesNothing) {
  Parts.Reader->Present = false;
  WriteSettings({{"websocket.ip", "127.0.0.1"},
                 {"websocket.port", "0"},
                 {"comport.device", MissingDevice},
                 {"comport.baudrate", "12345"},
                 {"comport.parity", "even"},
                 {"websocket.origins", "http://a.example https://b.example:8443"},
                 {"other", "kept"}});
  auto frm = Create();
  Errors.Shown.clear();
  auto before = test::RawValues();

  frm->ActSettingsExecute();
  ASSERT_EQ(Settings.Shown.size(), 1u);
  const TSettingsValues& shown = Settings.Shown[0];
  EXPECT_FALSE(shown.Autorun);
  EXPECT_EQ(shown.WebSocketIP, "127.0.0.1");
  EXPECT_EQ(shown.WebSocketPort, "0");
  EXPECT_EQ(shown.WebSocketOrigins, "http://a.example https://b.example:8443");
  EXPECT_EQ(shown.ReaderState, "нет устройства, жду подключения");
  EXPECT_EQ(shown.Device, "");        // the stored device is not present
  EXPECT_EQ(shown.BaudRate, "9600");  // what the port runs with
  EXPECT_EQ(shown.DataBits, "8");
  EXPECT_EQ(shown.StopBits, "1");
  EXPECT_EQ(shown.Parity, "Even");
  EXPECT_EQ(shown.FlowControl, "None");
  EXPECT_TRUE(std::is_sorted(shown.Devices.begin(), shown.Devices.end(), LessIgnoringAsciiCase));

  // Cancelled: the list, the file, autorun and the port stay as they were.
  EXPECT_EQ(frm->Settings().Value("comport.baudrate"), "12345");
  EXPECT_EQ(test::RawValues().size(), before.size());
  EXPECT_FALSE(IsAutorun());
  EXPECT_TRUE(Errors.Shown.empty());

  // Already open: only brought to the front.
  Settings.Open = true;
  frm->ActSettingsExecute();
  EXPECT_EQ(Settings.Shown.size(), 1u);
  EXPECT_EQ(Settings.Fronted, 1);
}

TEST_F(FrmMain, SettingsOkStoresEverythingAndReopensThePortAtOnce) {
  const std::string newDevice = "/dev/ttyUSB1";
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  auto client = Connect(*frm);

  Settings.User = [&](TSettingsValues& values) {
    values.Autorun = true;
    values.WebSocketPort = "9999";
    values.WebSocketOrigins = "http://127.0.0.1:8080";
    values.Device = newDevice;
    values.BaudRate = "115200";
    values.Parity = "Odd";
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  EXPECT_TRUE(Errors.Shown.empty());

  std::map<std::string, std::string> stored;
  for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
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
    values.Device = "";
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  ASSERT_EQ(Errors.Shown.size(), 1u);
  ExpectOpenError(Errors.Shown[0], "");
  EXPECT_FALSE(frm->SerialPort1->Active());
  EXPECT_EQ(frm->Settings().Value("comport.device"), "");
  SetAutorun(false);
}

TEST_F(FrmMain, SettingsThatCannotBeStoredAreReportedAndStillApplyForThisRun) {
  WriteSettingsFor(ReaderDevice);
  auto frm = Create();
  const std::string where = test::MakeSettingsKeyUnwritable();
  Settings.User = [](TSettingsValues& values) {
    values.WebSocketOrigins = "http://127.0.0.1:8080";
    values.Device = "/dev/ttyUSB1";
    values.BaudRate = "115200";
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  test::MakeSettingsKeyWritable();

  ASSERT_EQ(Errors.Shown.size(), 1u);
  const std::string told = Errors.Shown[0];
  const std::string prefix = "Could not save the settings to " + where + ": ";
  EXPECT_EQ(told.rfind(prefix, 0), 0u) << told;
  EXPECT_GT(told.size(), prefix.size()) << "the system's reason is missing: " << told;
  EXPECT_TRUE(test::RawValues().empty());
  // The choice holds for this run all the same.
  EXPECT_EQ(frm->Settings().Value("websocket.origins"), "http://127.0.0.1:8080");
  EXPECT_EQ(frm->SerialPort1->Device, "/dev/ttyUSB1");
  EXPECT_EQ(frm->SerialPort1->BaudRate(), br115200);
  EXPECT_EQ(frm->ReaderStateText(), "подключён");
}

const char* const Lost =
    "Мервейн: Считыватель на %s отключён. Подключение восстановится, когда он появится.";
const char* const Back = "Мервейн: Считыватель на %s подключён.";

std::string Notice(const char* format, const std::string& device) {
  std::string text = format;
  return text.replace(text.find("%s"), 2, device);
}

TEST_F(FrmMain, AReaderUnpluggedAndPluggedBackIsReadAgainWithOneNoticeEachWay) {
  const std::string device = ReaderDevice;
  WriteSettingsFor(device);
  auto frm = Create();
  auto client = Connect(*frm);
  EXPECT_EQ(frm->ReaderStateText(), "подключён");
  EXPECT_EQ(StatusReader(*frm), "connected");
  Parts.Reader->Receive("Em-Marine 123,45678\r\n");
  EXPECT_EQ(Receive(*client), "123,45678");

  Parts.Unplug();
  ASSERT_TRUE(test::PumpUntil([&] { return !Tray.Notices.empty(); }, std::chrono::seconds(3)));
  EXPECT_EQ(Tray.Notices, std::vector<std::string>{Notice(Lost, device)});
  EXPECT_FALSE(frm->SerialPort1->Active()) << "the dead device is let go";
  EXPECT_TRUE(frm->ReaderRetrying());
  EXPECT_EQ(frm->ReaderStateText(), "нет устройства, жду подключения");
  EXPECT_EQ(StatusReader(*frm), "waiting");
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(2500));  // a failed retry or more
  EXPECT_EQ(Tray.Notices.size(), 1u) << "failed retries are quiet";

  Parts.PlugIn();
  auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::PumpUntil([&] { return frm->SerialPort1->Active(); }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - returned, std::chrono::seconds(3));
  EXPECT_EQ(Tray.Notices.back(), Notice(Back, device));
  EXPECT_EQ(Tray.Notices.size(), 2u);
  EXPECT_FALSE(frm->ReaderRetrying());
  EXPECT_EQ(frm->ReaderStateText(), "подключён");
  EXPECT_EQ(StatusReader(*frm), "connected");
  Parts.Reader->Receive("Em-Marine 999,00001\r\n");
  EXPECT_EQ(Receive(*client), "999,00001");
  EXPECT_TRUE(Errors.Shown.empty()) << "no dialog on the way";
}

TEST_F(FrmMain, AReaderMissingAtStartIsOpenedWhenItArrives) {
  const std::string device = ReaderDevice;
  Parts.Unplug();
  WriteSettingsFor(device);
  auto frm = Create();
  ASSERT_EQ(Errors.Shown.size(), 1u) << "the first failure is reported as always";
  ExpectOpenError(Errors.Shown[0], device);
  EXPECT_TRUE(frm->ReaderRetrying());
  EXPECT_EQ(frm->ReaderStateText(), "нет устройства, жду подключения");

  frm->ReaderDeviceArrived();  // something else arrived: still waiting, quietly
  EXPECT_TRUE(frm->ReaderRetrying());
  EXPECT_EQ(Errors.Shown.size(), 1u);
  Parts.PlugIn();
  frm->ReaderDeviceArrived();  // the system's arrival notice tries at once
  EXPECT_TRUE(frm->SerialPort1->Active());
  EXPECT_FALSE(frm->ReaderRetrying());
  EXPECT_EQ(Tray.Notices, std::vector<std::string>{Notice(Back, device)});
  auto client = Connect(*frm);
  Parts.Reader->Receive("Em-Marine 123,45678\r\n");
  EXPECT_EQ(Receive(*client), "123,45678");
}

TEST_F(FrmMain, RetriesEndWithAnotherDeviceInTheSettingsAndAtExit) {
  Parts.Reader->Present = false;
  WriteSettingsFor(MissingDevice);
  auto frm = Create();
  ASSERT_TRUE(frm->ReaderRetrying());

  // Another missing device: the old one is not waited for any more, the new one is.
  Settings.User = [](TSettingsValues& values) {
    values.Device = "/dev/mervane-another-missing-device";
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  EXPECT_TRUE(frm->ReaderRetrying());
  EXPECT_EQ(frm->SerialPort1->Device, "/dev/mervane-another-missing-device");

  // No device at all: nothing to wait for; the state names the failure.
  Settings.User = [](TSettingsValues& values) {
    values.Device = "";
    return true;
  };
  frm->RunCommand(&TFrmMain::ActSettingsExecute);
  EXPECT_FALSE(frm->ReaderRetrying());
  EXPECT_EQ(frm->ReaderStateText().rfind("Could not open device ", 0), 0u)
      << frm->ReaderStateText();
  EXPECT_EQ(StatusReader(*frm), "error");

  Parts.Reader->Present = false;
  WriteSettingsFor(MissingDevice);
  auto again = Create();
  ASSERT_TRUE(again->ReaderRetrying());
  auto started = std::chrono::steady_clock::now();
  again->ActExitExecute();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(again->ReaderRetrying());
  EXPECT_EQ(App.Terminated, 1);
}

}  // namespace
}  // namespace mervane
