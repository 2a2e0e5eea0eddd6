#include "app/keeper.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace mervane {
namespace {

using namespace std::chrono_literals;

// Something kept: each try works when Up is set, else fails with the next
// error; what the user was told is recorded.
struct TKept {
  test::TFakeClock Clock;
  TKeeper Keeper{Clock.Clock()};
  bool Up = false;
  TKeeper::TFailure Failure = TKeeper::TFailure::Heals;
  int Tries = 0;
  std::vector<std::string> Told;

  TKept() {
    Keeper.OnRetry = [this] {
      ++Tries;
      if (Up)
        Keeper.Works();
      else
        Keeper.Failed("error " + std::to_string(Tries), Failure);
    };
    Keeper.OnFailed = [this](const std::string& error) { Told.push_back("failed: " + error); };
    Keeper.OnBack = [this] { Told.push_back("back"); };
  }
};

TEST(Keeper, RetriesEveryTwoSecondsAndTellsOnceEachWay) {
  TKept kept;
  kept.Keeper.Failed("port taken");
  EXPECT_EQ(kept.Told, std::vector<std::string>{"failed: port taken"});
  EXPECT_TRUE(kept.Keeper.Retrying());

  kept.Clock.Advance(1999ms);
  EXPECT_EQ(kept.Tries, 0);
  kept.Clock.Advance(1ms);
  EXPECT_EQ(kept.Tries, 1);
  kept.Clock.Advance(60s);  // a minute of failed tries: quiet
  EXPECT_EQ(kept.Tries, 31);
  EXPECT_EQ(kept.Told.size(), 1u);
  EXPECT_EQ(kept.Keeper.Error(), "error 31") << "the last reason is kept for the state";

  kept.Up = true;
  kept.Clock.Advance(2s);
  EXPECT_EQ(kept.Told, (std::vector<std::string>{"failed: port taken", "back"}));
  EXPECT_FALSE(kept.Keeper.Retrying());
  EXPECT_FALSE(kept.Keeper.Failing());
  EXPECT_EQ(kept.Clock.Running(), 0u);
  kept.Clock.Advance(10s);
  EXPECT_EQ(kept.Tries, 32);

  // A later loss is a new failure, told again.
  kept.Up = false;
  kept.Keeper.Failed("lost");
  EXPECT_EQ(kept.Told.back(), "failed: lost");
}

TEST(Keeper, AFailureTheCallerToldIsNotToldTwiceButItsHealingIs) {
  TKept kept;
  kept.Keeper.Failed("shown in a dialog", TKeeper::TFailure::Heals, true);
  EXPECT_TRUE(kept.Told.empty());
  kept.Clock.Advance(4s);
  EXPECT_TRUE(kept.Told.empty());
  kept.Up = true;
  kept.Keeper.TryNow();  // a hint: tried at once, not at the next tick
  EXPECT_EQ(kept.Tries, 3);
  EXPECT_EQ(kept.Told, std::vector<std::string>{"back"});
  kept.Keeper.TryNow();  // working: nothing to try
  EXPECT_EQ(kept.Tries, 3);
  // Working from the first try on: nothing to tell.
  TKept quiet;
  quiet.Keeper.Works();
  EXPECT_TRUE(quiet.Told.empty());
}

TEST(Keeper, ALastingFailureIsNotRetriedAndIsToldOnceItShows) {
  TKept kept;
  kept.Keeper.Failed("settings refused", TKeeper::TFailure::Lasts);
  EXPECT_FALSE(kept.Keeper.Retrying());
  EXPECT_TRUE(kept.Keeper.Failing());
  kept.Clock.Advance(10s);
  EXPECT_EQ(kept.Tries, 0);
  EXPECT_EQ(kept.Told, std::vector<std::string>{"failed: settings refused"});

  // Retried after a loss, the device is back but refuses: that ends the
  // retries and is news, though the loss was told.
  TKept lost;
  lost.Keeper.Failed("unplugged");
  lost.Failure = TKeeper::TFailure::Lasts;
  lost.Clock.Advance(2s);
  EXPECT_FALSE(lost.Keeper.Retrying());
  EXPECT_EQ(lost.Told, (std::vector<std::string>{"failed: unplugged", "failed: error 1"}));
  lost.Clock.Advance(10s);
  EXPECT_EQ(lost.Tries, 1);
}

TEST(Keeper, RestartForgetsTheOldFailureAndStopEndsEverything) {
  TKept kept;
  kept.Keeper.Failed("old port");
  kept.Keeper.Restart();
  EXPECT_FALSE(kept.Keeper.Retrying());
  EXPECT_FALSE(kept.Keeper.Failing());
  kept.Clock.Advance(10s);
  EXPECT_EQ(kept.Tries, 0);
  kept.Keeper.Failed("new port");  // told again: it is about other settings
  kept.Keeper.Works();
  EXPECT_EQ(kept.Told, (std::vector<std::string>{"failed: old port", "failed: new port", "back"}));

  kept.Keeper.Failed("at exit");
  kept.Keeper.Stop();
  EXPECT_EQ(kept.Clock.Running(), 0u);
  kept.Keeper.Failed("after exit");
  kept.Keeper.Works();
  kept.Keeper.TryNow();
  kept.Clock.Advance(10s);
  EXPECT_EQ(kept.Tries, 0);
  EXPECT_EQ(kept.Told.back(), "failed: at exit");
}

}  // namespace
}  // namespace mervane
