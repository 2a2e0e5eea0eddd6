// The PC/SC reader's keeper over the scripted PC/SC world, its retries on a
// fake clock.

#include <gtest/gtest.h>

#include <chrono>

#include "app/pcsc_reader_keeper.h"
#include "tests/pcsc/fake_pcsc_api.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_main_thread.h"
#include "websocket/status_answer.h"

namespace mervane {
namespace {

using test::PumpUntil;
using namespace std::chrono_literals;

constexpr const char* Reader = "ACS ACR122U PICC Interface 0";

class PcscReaderKeeperTest : public testing::Test {
 protected:
  // The keeper gets its PC/SC calls through a function over World, so a test changes what it sees
  // by plugging, unplugging or stopping the fake service.
  PcscReaderKeeperTest() : Keeper(Clock.Clock(), [this] { return World->Api(); }) {
    Keeper.OnNotice = [this](const std::string& text) { Notices.push_back(text); };
    Keeper.OnCard = [this](const TPcscCard& card) { Cards.push_back(card); };
  }
  // Notices and Cards are declared after Keeper and destroyed before it, so the keeper is stopped
  // here, while its callbacks still have somewhere to write.
  ~PcscReaderKeeperTest() override { Keeper.Stop(); }

  // Lets the watcher's posts reach the keeper.
  static void Pump() {
    PumpUntil([] { return false; }, 50ms);
  }

  std::shared_ptr<test::TFakePcscWorld> World = std::make_shared<test::TFakePcscWorld>();
  test::TFakeClock Clock;
  TPcscReaderKeeper Keeper;
  std::vector<std::string> Notices;
  std::vector<TPcscCard> Cards;
};

TEST_F(PcscReaderKeeperTest, MissingServiceIsToldOnceRetriedEvery2sAndToldBack) {
  World->StopService();
  Keeper.Start("");
  ASSERT_TRUE(PumpUntil([this] { return !Notices.empty(); }));
  ASSERT_EQ(Notices.size(), 1u);
  // Only the start and the end of the notice are fixed; the reason between them is left unchecked.
  EXPECT_EQ(Notices[0].rfind("Служба смарт-карт " + PcscServiceName() + " не запущена: ", 0), 0u);
  EXPECT_TRUE(Notices[0].ends_with(". Повтор каждые 2 с.")) << Notices[0];
  EXPECT_EQ(Keeper.State(), TReaderState::Waiting);
  EXPECT_NE(Keeper.StateText().find("; повтор каждые 2 с"), std::string::npos);
  const int contexts = World->Contexts();
  // Each 2 s step makes one try, seen as one more context. Pumping after each step lets its result
  // arrive before the next one.
  for (int i = 0; i < 3; ++i) {
    Clock.Advance(2s);
    Pump();
  }
  EXPECT_EQ(World->Contexts(), contexts + 3);
  EXPECT_EQ(Notices.size(), 1u);

  // Service and reader are both ready before the clock moves, so the single next try leads
  // straight to Connected.
  World->StartService();
  World->Plug(Reader);
  Clock.Advance(2s);
  ASSERT_TRUE(PumpUntil([this] { return Notices.size() == 2; }));
  EXPECT_EQ(Notices[1], "Служба смарт-карт " + PcscServiceName() + " снова работает.");
  EXPECT_EQ(Keeper.State(), TReaderState::Connected);
  EXPECT_EQ(Keeper.StateText(), std::string("подключён: ") + Reader);
  // Working: no more tries.
  Clock.Advance(10s);
  // No timer is left, so the 10 s above brought no further tries.
  EXPECT_EQ(Clock.Running(), 0u);
  // Once the watcher has seen the reader empty, a card put on it is news.
  Pump();
  ASSERT_TRUE(PumpUntil([this] { return World->Waiting(); }));
  World->Put(Reader);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
}

TEST_F(PcscReaderKeeperTest, NoReaderIsWaitedForWithoutRetries) {
  Keeper.Start(Reader);
  ASSERT_TRUE(PumpUntil([this] { return !Notices.empty(); }));
  EXPECT_EQ(Keeper.State(), TReaderState::Waiting);
  // A missing reader, unlike a missing service, starts no timer. Plugging it in below is noticed
  // by the watcher without any step of the clock.
  EXPECT_EQ(Clock.Running(), 0u);
  World->Plug(Reader);
  ASSERT_TRUE(PumpUntil([this] { return Keeper.State() == TReaderState::Connected; }));
  EXPECT_EQ(Notices.back(), "Считыватель «ACS ACR122U PICC Interface 0» подключён.");
  Keeper.Stop();
  EXPECT_EQ(Keeper.State(), TReaderState::None);
}

}  // namespace
}  // namespace mervane
