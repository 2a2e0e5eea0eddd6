// What one loop serving every socket must still give: events of a
// connection in the order its frames came, however many arrive at once; a
// client sending without end does not hold up another; and clients cost no
// thread each.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"
#include "websocket/frame_codec.h"
#include "websocket/origin_list.h"
#include "websocket/origin_questions.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace mervane {
namespace {

using test::PumpUntil;
using test::TRawClient;
using TConnectionLoopTest = test::TServerFixture<>;

// Client frames (masked with a zero key, so the payload stays readable) for
// many texts, to be sent in one write.
std::string MaskedTexts(const std::string& prefix, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    const std::string text = prefix + std::to_string(i);
    bytes += static_cast<char>(0x81);
    bytes += static_cast<char>(0x80 | text.size());
    bytes += std::string(4, '\0');
    bytes += text;
  }
  return bytes;
}

int ThreadsOfThisProcess() {
  int count = 0;
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
#else
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
#endif
  return count;
}

// Two clients each send far more frames in one write than the loop hands on
// in a turn: every frame comes as an event, each client's in its own order.
TEST_F(TConnectionLoopTest, EventsOfEachConnectionStayInOrderAcrossTurns) {
  constexpr int Count = 5 * TWebSocketCustomConnection::FramesPerTurn + 7;
  TRawClient a, b;
  ASSERT_FALSE(a.Open(Port).empty());
  ASSERT_FALSE(b.Open(Port).empty());
  ASSERT_TRUE(PumpUntil([&] { return Registered() == 2; }));
  a.Socket.SendString(MaskedTexts("a", Count));
  b.Socket.SendString(MaskedTexts("b", Count));
  ASSERT_TRUE(PumpUntil([&] { return ReadData.size() == 2 * Count; }, std::chrono::seconds(20)))
      << ReadData.size();
  int next[2] = {0, 0};
  for (const std::string& text : ReadData) {
    const int who = text[0] == 'a' ? 0 : 1;
    ASSERT_EQ(text.substr(1), std::to_string(next[who])) << "client " << text[0];
    ++next[who];
  }
}

// One client pings without pause and never reads its pongs; another must
// still get every broadcast, in order, and the flooder ends up dropped for
// the queue it never takes, not served at the other's cost.
TEST_F(TConnectionLoopTest, ClientSendingWithoutEndDoesNotHoldUpAnother) {
  TRawClient flooder, reader;
  ASSERT_FALSE(flooder.Open(Port).empty());
  ASSERT_FALSE(reader.Open(Port).empty());
  ASSERT_TRUE(PumpUntil([&] { return Registered() == 2; }));
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    // A ping with a 100-byte payload, masked with a zero key.
    std::string ping = "\x89\xE4" + std::string(4, '\0') + std::string(100, 'p');
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += ping;
    while (!stop && flooder.Socket.SendString(burst) == 0) {
    }
  });
  constexpr int Broadcasts = 50;
  std::atomic<int> received{0};
  std::atomic<bool> inOrder{true};
  std::thread readerThread([&] {
    std::uint8_t byte0;
    std::string payload;
    while (received < Broadcasts && reader.ReadFrameNow(byte0, payload, 10000)) {
      if (payload != "line " + std::to_string(received.load())) inOrder = false;
      ++received;
    }
  });
  for (int i = 0; i < Broadcasts; ++i) {
    Server->BroadcastText("line " + std::to_string(i));
    Settle(5);
  }
  EXPECT_TRUE(PumpUntil([&] { return received == Broadcasts; }, std::chrono::seconds(20)))
      << received << " of " << Broadcasts;
  EXPECT_TRUE(inOrder);
  stop = true;
  flooder.Socket.Abort();
  reader.Socket.Abort();
  flood.join();
  readerThread.join();
}

// Many more clients than a thread each would have been worth keeping: open
// connections and handshakes waiting for the user's answer add no thread, a
// broadcast reaches every open connection, and a stop ends the waits at once.
TEST_F(TConnectionLoopTest, OpenConnectionsAndWaitingHandshakesHoldNoThread) {
  constexpr int Clients = 150;
  constexpr int Origins = 4;
  constexpr int WaitingPerOrigin = 15;  // within the waiting budgets
  auto questions = std::make_shared<TOriginQuestions>();
  Restart([&](TMyWebSocketServer& s) { s.OnAskOrigin = AskThrough(questions); });
  TAdmissionRules rules;
  rules.Origins = ParseOriginSet("https://terna.example");
  Server->SetAdmissionRules(rules);
  Settle(100);
  const int before = ThreadsOfThisProcess();
  ASSERT_GT(before, 0);
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < Clients; ++i) {
    clients.push_back(std::make_unique<TRawClient>());
    ASSERT_FALSE(clients.back()->Open(Port).empty()) << i;
  }
  std::vector<std::unique_ptr<TRawClient>> waiting;
  for (int i = 0; i < Origins * WaitingPerOrigin; ++i) {
    waiting.push_back(std::make_unique<TRawClient>());
    ASSERT_TRUE(waiting.back()->Connect(Port));
    waiting.back()->Socket.SendString(TRawClient::Request(
        Port, "Origin: https://w" + std::to_string(i % Origins) + ".example\r\n"));
  }
  ASSERT_TRUE(PumpUntil([&] {
    return Registered() == Clients && questions->Waiting() == Origins * WaitingPerOrigin;
  }));
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  Server->BroadcastText("to all");
  for (auto& client : clients) {
    std::uint8_t byte0 = 0;
    std::string payload;
    ASSERT_TRUE(client->ReadFrame(byte0, payload));
    EXPECT_EQ(payload, "to all");
  }
  auto done = Server->Handle();
  Server->StopThread();
  EXPECT_TRUE(PumpUntil([&] { return done->Finished(); }, std::chrono::seconds(3)));
  EXPECT_EQ(questions->Waiting(), 0);
  for (auto& client : waiting) EXPECT_TRUE(client->ReadToEnd(2000).empty());
}

}  // namespace
}  // namespace mervane
