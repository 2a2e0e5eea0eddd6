#include "app/server_keeper.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/frm_main_parts.h"
#include "app/views.h"
#include "net/tcp_socket.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_main_thread.h"
#include "websocket/my_websocket_server.h"

namespace mervane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct TFakeTray : ITrayView {
  std::vector<std::string> Notices;
  void SetHint(const std::string&) override {}
  void ShowNotification(const std::string& title, const std::string& text) override {
    Notices.push_back(title + ": " + text);
  }
};

// Real servers, in the order they were made; retries go by a clock the test
// steps.
struct TRecordingParts : TFrmMainParts {
  test::TFakeClock Time;
  std::vector<int> Tried;
  TKeeper::TClock Clock() override { return Time.Clock(); }
  std::shared_ptr<TMyWebSocketServer> CreateServer(const std::string& ip,
                                                   const std::string& port) override {
    Tried.push_back(std::stoi(port));
    return TFrmMainParts::CreateServer(ip, port);
  }
};

// Another program listening on 127.0.0.1:port.
struct TPortHolder {
  TTcpSocket Socket;
  explicit TPortHolder(int port) {
    Socket.Bind("127.0.0.1", std::to_string(port));
    Socket.Listen();
  }
  bool Holds() const { return Socket.LastError() == 0; }
};

// The first of count consecutive ports that are free now.
int FreeRange(int count) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> bases(20000, 60000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int base = bases(random);
    std::vector<std::unique_ptr<TPortHolder>> probes;
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      probes.push_back(std::make_unique<TPortHolder>(base + i));
      free = probes.back()->Holds();
    }
    if (free) return base;
  }
  return 0;
}

class ServerKeeper : public testing::Test {
 protected:
  void SetUp() override {
    Base = FreeRange(3);
    ASSERT_GT(Base, 0);
    Range = std::to_string(Base) + "-" + std::to_string(Base + 2);
  }
  // Listens, and the keeper has been told so: the port is known on the
  // server's thread a moment before its posted listen event runs.
  bool Listens(TServerKeeper& keeper) {
    return test::PumpUntil(
        [&] { return keeper.Port() > 0 && keeper.StateText().rfind("слушает", 0) == 0; });
  }
  // Lets the servers made so far tell whether they listen.
  void Settle(std::size_t made = 0) {
    test::PumpUntil([&] { return Parts.Tried.size() >= made; });
    test::PumpUntil([] { return false; }, milliseconds(300));
  }
  std::vector<int> Ports(std::initializer_list<int> offsets) const {
    std::vector<int> ports;
    for (int offset : offsets) ports.push_back(Base + offset);
    return ports;
  }

  int Base = 0;
  std::string Range;
  TRecordingParts Parts;
  TFakeTray Tray;
};

TEST_F(ServerKeeper, EachAgentListensOnTheFirstPortOfTheRangeThatIsFree) {
  TPortHolder held(Base);
  TServerKeeper keeper(Parts, Tray);
  keeper.Start("127.0.0.1", Range, false);
  ASSERT_TRUE(Listens(keeper));
  EXPECT_EQ(keeper.Port(), Base + 1);
  EXPECT_EQ(keeper.StateText(), "слушает 127.0.0.1:" + std::to_string(Base + 1));
  EXPECT_FALSE(keeper.Retrying());
  EXPECT_TRUE(Tray.Notices.empty()) << "a taken port of a range is no failure";

  // Another user's agent with the same range: the next free port.
  TServerKeeper other(Parts, Tray);
  other.Start("127.0.0.1", Range, false);
  ASSERT_TRUE(Listens(other));
  EXPECT_EQ(other.Port(), Base + 2);
  EXPECT_EQ(Parts.Tried, Ports({0, 1, 0, 1, 2}));

  // One more than the range has room for: told, naming the range.
  TServerKeeper third(Parts, Tray);
  third.Start("127.0.0.1", Range, false);
  ASSERT_TRUE(test::PumpUntil([&] { return third.Retrying(); }));
  EXPECT_EQ(third.Port(), 0);
  const std::string failed = "Веб-сокет не может слушать ни один порт 127.0.0.1:" + Range + ": ";
  EXPECT_EQ(third.StateText().rfind(failed, 0), 0u) << third.StateText();
  ASSERT_EQ(Tray.Notices.size(), 1u);
  EXPECT_EQ(Tray.Notices[0].rfind("Мервейн: " + failed, 0), 0u) << Tray.Notices[0];
}

TEST_F(ServerKeeper, WhileEveryPortIsTakenTheRangeIsTriedEvery2sFromItsFirstPort) {
  auto first = std::make_unique<TPortHolder>(Base);
  auto second = std::make_unique<TPortHolder>(Base + 1);
  auto third = std::make_unique<TPortHolder>(Base + 2);
  TServerKeeper keeper(Parts, Tray);
  keeper.Start("127.0.0.1", Range, false);
  ASSERT_TRUE(test::PumpUntil([&] { return keeper.Retrying(); }));
  EXPECT_EQ(Parts.Tried, Ports({0, 1, 2}));
  // Told once, naming the range.
  ASSERT_EQ(Tray.Notices.size(), 1u);
  const std::string failed = "Мервейн: Веб-сокет не может слушать ни один порт 127.0.0.1:" + Range;
  EXPECT_EQ(Tray.Notices[0].rfind(failed + ": ", 0), 0u) << Tray.Notices[0];
  EXPECT_GT(Tray.Notices[0].size(), failed.size() + std::string(": . Повтор каждые 2 с.").size())
      << "the system's reason";
  EXPECT_TRUE(Tray.Notices[0].ends_with(". Повтор каждые 2 с.")) << Tray.Notices[0];
  EXPECT_TRUE(keeper.StateText().ends_with("; повтор каждые 2 с")) << keeper.StateText();

  // Nothing before the interval; then the whole range again, from the first.
  Parts.Time.Advance(milliseconds(1999));
  Settle();
  EXPECT_EQ(Parts.Tried.size(), 3u);
  Parts.Time.Advance(milliseconds(1));
  Settle(6);
  EXPECT_EQ(Parts.Tried, Ports({0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(Tray.Notices.size(), 1u) << "failed retries are quiet";

  // The last two are freed: the next round stops at the first free one.
  second.reset();
  third.reset();
  Parts.Time.Advance(seconds(2));
  ASSERT_TRUE(Listens(keeper));
  EXPECT_EQ(keeper.Port(), Base + 1);
  EXPECT_EQ(Parts.Tried, Ports({0, 1, 2, 0, 1, 2, 0, 1}));
  EXPECT_FALSE(keeper.Retrying());
  EXPECT_EQ(Tray.Notices.back(),
            "Мервейн: Веб-сокет снова слушает 127.0.0.1:" + std::to_string(Base + 1) + ".");

  // A later start begins at the first port again.
  first.reset();
  keeper.Stop();
  TServerKeeper again(Parts, Tray);
  again.Start("127.0.0.1", Range, false);
  ASSERT_TRUE(Listens(again));
  EXPECT_EQ(again.Port(), Base);
}

TEST_F(ServerKeeper, NewSettingsMoveOnlyAServerThatDoesNotListen) {
  TPortHolder held(Base);
  TServerKeeper keeper(Parts, Tray);
  keeper.Start("127.0.0.1", std::to_string(Base), false);
  ASSERT_TRUE(test::PumpUntil([&] { return keeper.Retrying(); }));
  EXPECT_EQ(Tray.Notices.size(), 1u);

  // Failing: the range applies at once, from its first port (still held).
  keeper.Apply("127.0.0.1", Range);
  ASSERT_TRUE(Listens(keeper));
  EXPECT_EQ(keeper.Port(), Base + 1);
  EXPECT_EQ(Parts.Time.Running(), 0u);

  // Listening: kept until the next start.
  keeper.Apply("127.0.0.1", std::to_string(Base + 2));
  Settle();
  EXPECT_EQ(keeper.Port(), Base + 1);
}

}  // namespace
}  // namespace mervane
