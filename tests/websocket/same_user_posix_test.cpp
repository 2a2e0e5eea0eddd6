// Same user only, on Linux: the owner of a client is known as it is
// accepted; another account's client (started through runuser as nobody) is
// closed at once, before a byte of it is read, and never holds a slot, a
// descriptor or a wait; the user's own program gets in, however many
// connections the other account opens.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"

namespace mervane {
namespace {

using TSameUserTest = test::TServerFixture<>;
using TClock = std::chrono::steady_clock;
using test::PumpUntil;

const char* const UpgradeRequest =
    "GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\n"
    "Connection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n"
    "Sec-WebSocket-Version: 13\\r\\n\\r\\n";

bool CanRunAsNobody() {
  return geteuid() == 0 && access("/usr/sbin/runuser", X_OK) == 0;
}

// A python program run as account; its standard output.
std::string RunAs(const char* account, const std::string& script) {
  // Whatever limit this process runs under, the program may hold its
  // thousands of connections (runuser's log-on sets the soft limit anew).
  const std::string command =
      "ulimit -n 8192; /usr/sbin/runuser -u " + std::string(account) +
      " -- /usr/bin/python3 -c \"import resource as R\n"
      "R.setrlimit(R.RLIMIT_NOFILE, (R.getrlimit(R.RLIMIT_NOFILE)[1],) * 2)\n" +
      script + "\"";
  FILE* program = popen(command.c_str(), "r");
  if (!program) return {};
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, program)) out += buffer;
  pclose(program);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The response's first line as a client run as account reads it; "closed"
// when the server closed the connection without a word.
std::string StatusLineAs(const char* account, int port, const char* request = UpgradeRequest) {
  return RunAs(account, "import socket\ntry:\n s=socket.create_connection(('127.0.0.1'," +
                            std::to_string(port) + "))\n s.sendall(b'" + request +
                            "')\n line=s.makefile('rb').readline().decode()\n"
                            "except ConnectionError:\n line=''\n"
                            "print(line.strip() or 'closed')");
}

// The server's notes (OnNotice), kept as they come on the loop.
class TNotes {
 public:
  std::function<void(const std::string&)> Hook() {
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> guard(FLock);
      FTexts.push_back(text);
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(FLock);
    return FTexts;
  }
  // The connections the notes say were refused ("Отклонено N подключений
  // ..." counts N; the first, "Отклонено подключение ...", counts 1).
  std::size_t Refused(const std::string& account) {
    std::size_t count = 0;
    for (const std::string& text : Texts()) {
      if (text.rfind("Отклонено ", 0) != 0 || text.find(account) == std::string::npos) continue;
      const std::string number = text.substr(std::string("Отклонено ").size());
      count += std::isdigit(static_cast<unsigned char>(number[0])) ? std::stoul(number) : 1;
    }
    return count;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FTexts;
};

TEST_F(TSameUserTest, AnotherAccountsClientIsClosedAtOnce) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and runuser to start a client as nobody";
  TNotes notes;
  Restart([&](TMyWebSocketServer& s) { s.OnNotice = notes.Hook(); });
  TAdmissionRules rules;
  rules.SameUser = true;
  rules.Origins = {"*"};
  Server->SetAdmissionRules(rules);
  EXPECT_EQ(StatusLineAs("nobody", Port), "closed");
  EXPECT_EQ(StatusLineAs("root", Port), "HTTP/1.1 101 Switching Protocols");
  // The status answer is not given either: the client learns nothing.
  const char* status = "GET /status HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n";
  EXPECT_EQ(StatusLineAs("nobody", Port, status), "closed");
  EXPECT_EQ(StatusLineAs("root", Port, status), "HTTP/1.1 200 OK");
  // The first refusal is told at once, with the account.
  const std::vector<std::string> told = notes.Texts();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told[0], "Отклонено подключение учётной записи uid 65534 (nobody)");
  // An administrator who relays to another account on purpose turns it off.
  rules.SameUser = false;
  Server->SetAdmissionRules(rules);
  EXPECT_EQ(StatusLineAs("nobody", Port), "HTTP/1.1 101 Switching Protocols");
}

// Another account opens 4,200 connections that say nothing, and renews them
// every 2 s; meanwhile the user's program connects 20 times: each is served
// at once. The refusals are counted and told once per interval.
TEST_F(TSameUserTest, AFloodOfAnotherAccountsSilentConnectionsLocksNobodyOut) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and runuser to start a client as nobody";
  TNotes notes;
  Restart([&](TMyWebSocketServer& s) {
    s.OnNotice = notes.Hook();
    s.NoticeIntervalMs = 1000;
  });
  TAdmissionRules rules;
  rules.SameUser = true;
  rules.Origins = {"*"};
  Server->SetAdmissionRules(rules);
  std::atomic<bool> floodDone{false};
  std::string flooded;
  std::thread flood([&] {
    flooded = RunAs("nobody",
                    "import socket,time\n"
                    "opened=0\n"
                    "end=time.monotonic()+5\n"
                    "while time.monotonic()<end:\n"
                    " start=time.monotonic(); held=[]\n"
                    " for i in range(4200):\n"
                    "  s=socket.socket(); s.setblocking(False)\n"
                    "  try: s.connect(('127.0.0.1'," +
                        std::to_string(Port) +
                        "))\n"
                        "  except BlockingIOError: pass\n"
                        "  held.append(s)\n"
                        " opened+=len(held)\n"
                        " time.sleep(max(0,2-(time.monotonic()-start)))\n"
                        " for s in held: s.close()\n"
                        "print(opened)");
    floodDone = true;
  });
  // The flood has begun.
  ASSERT_TRUE(PumpUntil([&] { return notes.Refused("nobody") > 0; }));
  std::vector<double> waits;
  std::vector<std::unique_ptr<test::TRawClient>> mine;
  for (int i = 0; i < 20; ++i) {
    auto client = std::make_unique<test::TRawClient>();
    const auto start = TClock::now();
    const std::string head = client->Open(Port);
    waits.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << "try " << i;
    mine.push_back(std::move(client));
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
  }
  EXPECT_TRUE(PumpUntil([&] { return floodDone.load(); }, std::chrono::seconds(30)));
  flood.join();
  EXPECT_EQ(Registered(), 20u) << "only the user's own";
  // How long each waited is a figure, not a rule here (the machine is
  // shared): served, every one, is the rule.
  std::string each;
  for (double wait : waits) each += " " + std::to_string(static_cast<int>(wait));
  std::printf("[          ] the user's 20 handshakes during the flood, ms:%s\n", each.c_str());
  // Every refusal is counted; the count is told once per interval.
  const std::size_t opened = std::stoul(flooded.empty() ? "0" : flooded);
  EXPECT_GE(opened, 8400u);
  EXPECT_TRUE(PumpUntil([&] { return notes.Refused("nobody") >= opened * 9 / 10; },
                        std::chrono::seconds(5)))
      << notes.Refused("nobody") << " of " << opened;
  for (const std::string& text : notes.Texts())
    EXPECT_EQ(text.find("uid 65534 (nobody)"), text.size() - 18) << text;
  EXPECT_LE(notes.Texts().size(), 10u) << "told once per interval, not per connection";
}

// The agent's descriptor limit is 256 while another account holds 300
// connections: none of them takes a descriptor for long, so the user's
// program is served and admitted as the same user.
TEST_F(TSameUserTest, UnderATightDescriptorLimitTheUsersProgramIsServed) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and runuser to start a client as nobody";
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  TNotes notes;
  Restart([&](TMyWebSocketServer& s) { s.OnNotice = notes.Hook(); });
  // What the limit leaves after the agent's own reserve.
  EXPECT_EQ(Server->ConnectionsAllowed(), 128);
  TAdmissionRules rules;
  rules.SameUser = true;
  rules.Origins = {"*"};
  Server->SetAdmissionRules(rules);
  std::atomic<bool> done{false};
  std::thread other([&] {
    RunAs("nobody",
          "import socket,time,sys\n"
          "held=[]\n"
          "for i in range(300):\n"
          " s=socket.socket(); s.setblocking(False)\n"
          " try: s.connect(('127.0.0.1'," +
              std::to_string(Port) +
              "))\n"
              " except BlockingIOError: pass\n"
              " held.append(s)\n"
              "print('holding', flush=True)\n"
              "time.sleep(3)");
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return notes.Refused("nobody") > 0; }));
  test::TRawClient mine;
  const std::string head = mine.Open(Port);
  EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
  EXPECT_TRUE(WaitEvent("open"));
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  other.join();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const std::string& text : notes.Texts())
    EXPECT_EQ(text.find("слишком много открытых файлов"), std::string::npos) << text;
}

}  // namespace
}  // namespace mervane
