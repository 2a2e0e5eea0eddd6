/*
 * Drives the origin asker with a fake view, a fake clock and a scratch settings store, checking
 * who gets asked and what is kept. A simulated handshake joins the asker's questions, the view is
 * shown one question, and the scripted answer returns to the waiting handshake while the asker
 * stores it and reports new admission rules. Posts between these steps run only while the test
 * pumps the main thread, so the tests pump until an effect shows before taking the next step.
 * Question deadlines and the timer share one simulated time that moves only when a test advances
 * it.
 */
#include "app/origin_asker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "app/effective_settings.h"
#include "app/settings_table.h"
#include "tests/app/fake_views.h"
#include "tests/app/settings_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_main_thread.h"
#include "websocket/origin_list.h"
#include "websocket/origin_questions.h"

namespace mervane {
namespace {

using test::TFakeQuestionView;

using std::chrono::seconds;

// Asker is built from Settings, View and Time, so those are declared before it. Rules and Askable
// record each callback in order, which lets the tests count reports as well as read them.
class OriginAsker : public testing::Test {
 protected:
  void SetUp() override {
    // The location is switched before the key is removed, so the removal hits the scratch settings
    // and each test begins with nothing stored.
    test::UseScratchSettingsLocation();
    test::RemoveSettingsKey();
    // The questions' deadlines go by the test's time, as the timer does.
    Asker.Questions()->Now = [this] {
      return TOriginQuestions::TClock::time_point(std::chrono::milliseconds(Now.load()));
    };
    Asker.OnRulesChanged = [this](const TAdmissionRules& rules) { Rules.push_back(rules); };
    Asker.OnAskableChanged = [this](bool askable) { Askable.push_back(askable); };
  }
  // A handshake from origin, joining its question as the server's loop does
  // (here on the main thread).
  struct TWaiter {
    std::atomic<TOriginAnswer> Answer{TOriginAnswer::NotAsked};
  };
  // Join returns NotAsked when the question has to wait, and the callback fills in the answer
  // later. Any other return value is already the answer and is copied by hand. Waiters holds
  // pointers, so the returned reference stays valid when later handshakes grow the vector.
  TWaiter& Handshake(const std::string& origin, seconds timeout = seconds(60)) {
    Waiters.push_back(std::make_unique<TWaiter>());
    TWaiter& waiter = *Waiters.back();
    std::uint64_t ticket = 0;
    const TOriginAnswer now = Asker.Questions()->Join(
        origin, timeout, [&waiter](TOriginAnswer answer) { waiter.Answer = answer; }, ticket);
    if (now != TOriginAnswer::NotAsked) waiter.Answer = now;
    return waiter;
  }
  // Stops pumping at the first answer of any kind and then compares, so a wrong answer fails at
  // once and a missing one fails when the pump gives up.
  static bool Answered(TWaiter& waiter, TOriginAnswer answer) {
    return test::PumpUntil([&] { return waiter.Answer != TOriginAnswer::NotAsked; }) &&
           waiter.Answer == answer;
  }
  // Moves the questions' time and the timer's clock on together.
  void Advance(seconds step) {
    // The questions' time moves first: a timer callback run by the clock's step must already see
    // the deadlines as passed.
    Now += std::chrono::milliseconds(step).count();
    Time.Advance(step);
  }
  static std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> stored;
    for (const auto& value : test::RawValues()) stored[value.Name] = value.Data;
    return stored;
  }

  TEffectiveSettings Settings;
  TFakeQuestionView View;
  test::TFakeClock Time;
  std::atomic<long long> Now{1'000'000};
  TOriginAsker Asker{Settings, &View, Time.Clock()};
  std::vector<TAdmissionRules> Rules;
  std::vector<bool> Askable;
  std::vector<std::unique_ptr<TWaiter>> Waiters;
};

// Normalized once here, since the view reports origins in that form and the expectations compare
// whole strings.
const std::string A = NormalizeOrigin("https://a.example");
const std::string B = NormalizeOrigin("https://b.example");
const std::string C = NormalizeOrigin("https://c.example");

// Starts with an origin already in the user's list, so the check at the end shows that an allowed
// one is appended and not written over it.
TEST_F(OriginAsker, OneQuestionAtATimeInOrderAndEachAnswerIsStoredAndApplied) {
  Settings.SetUserValue(SettingName::WebSocketOrigins, "https://old.example");
  TWaiter& a = Handshake(A);
  ASSERT_TRUE(test::PumpUntil([&] { return View.Asked.size() == 1; }));
  // One after the other: the line keeps the order in which they came.
  TWaiter& b = Handshake(B);
  // The second report shows that B has reached the asker on the main thread. Joining C only after
  // it fixes the order of the line.
  ASSERT_TRUE(test::PumpUntil([&] { return Askable.size() == 2; }));
  TWaiter& c = Handshake(C);
  ASSERT_TRUE(test::PumpUntil([&] { return Askable.size() == 3; }));
  EXPECT_EQ(View.Asked, std::vector<std::string>{A}) << "the others wait in line";
  EXPECT_EQ(Askable, (std::vector<bool>{true, true, true}));

  // Answering A frees the screen, and only then is B shown; the same handover brings C up after B.
  View.Answer(A, TOriginAnswer::Allowed);
  EXPECT_TRUE(Answered(a, TOriginAnswer::Allowed));
  ASSERT_TRUE(test::PumpUntil([&] { return View.Asked.size() == 2; }));
  EXPECT_EQ(View.Asked[1], B);
  View.Answer(B, TOriginAnswer::Refused);
  EXPECT_TRUE(Answered(b, TOriginAnswer::Refused));
  ASSERT_TRUE(test::PumpUntil([&] { return View.Asked.size() == 3; }));
  // Closed without an answer: nothing stored.
  View.Answer(C, TOriginAnswer::NoAnswer);
  EXPECT_TRUE(Answered(c, TOriginAnswer::NoAnswer));

  auto stored = Stored();
  EXPECT_EQ(stored["websocket.origins"], "https://old.example https://a.example");
  EXPECT_EQ(stored["websocket.origins.denied"], "https://b.example");
  // Three answers give two rule changes, because NoAnswer alters neither list.
  ASSERT_EQ(Rules.size(), 2u);
  EXPECT_TRUE(OriginSetHas(Rules[0].Origins, A));
  EXPECT_TRUE(OriginSetHas(Rules[1].Denied, B));
  // The condition is never true, so this just pumps for 50 ms and lets late posts run before the
  // timers are counted.
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(Time.Running(), 0u) << "no timer once no question is open";
}

// A shown question whose time is up is taken back from the screen; one that
// runs out in line is never shown.
TEST_F(OriginAsker, QuestionsThatRunOutAreWithdrawnOrLeaveTheLine) {
  TWaiter& a = Handshake(A, seconds(60));
  ASSERT_TRUE(test::PumpUntil([&] { return View.Asked.size() == 1; }));
  TWaiter& b = Handshake(B, seconds(10));
  ASSERT_TRUE(test::PumpUntil([&] { return Askable.size() == 2; }));
  TWaiter& c = Handshake(C, seconds(60));
  ASSERT_TRUE(test::PumpUntil([&] { return Askable.size() == 3; }));

  // At 11 s B's 10 s are over, while A and C have 49 s left. B was never on screen, so nothing is
  // withdrawn.
  Advance(seconds(11));
  EXPECT_TRUE(Answered(b, TOriginAnswer::NoAnswer));
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(View.Withdrawn.empty());
  View.Answer(A, TOriginAnswer::Refused);
  EXPECT_TRUE(Answered(a, TOriginAnswer::Refused));
  ASSERT_TRUE(test::PumpUntil([&] { return View.Asked.size() == 2; }));
  EXPECT_EQ(View.Asked[1], C) << "B ran out in line";

  // Now 61 s have passed in all, one more than C's 60. C is on screen by this time, so it is both
  // answered and withdrawn.
  Advance(seconds(50));
  EXPECT_TRUE(Answered(c, TOriginAnswer::NoAnswer));
  ASSERT_TRUE(test::PumpUntil([&] { return !View.Withdrawn.empty(); }));
  EXPECT_EQ(View.Withdrawn, std::vector<std::string>{C});
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(Time.Running(), 0u);
  // Only A's refusal is stored; B and C ran out and leave no trace in either list.
  EXPECT_EQ(Stored()["websocket.origins.denied"], "https://a.example");
  EXPECT_EQ(Stored().count("websocket.origins"), 0u);
}

// A question is answered without the user when nobody can be asked, when the
// lists decide the origin meanwhile, or once the program ends.
TEST_F(OriginAsker, SomeQuestionsAreAnsweredWithoutTheUser) {
  struct Case {
    const char* origin;
    std::function<void()> arrange;
    TOriginAnswer answer;
  } cases[] = {
      {"https://nobody.example", [this] { View.Askable = false; }, TOriginAnswer::NobodyToAsk},
      {"https://allowed.example",
       [this] { Settings.SetUserValue(SettingName::WebSocketOrigins, "https://allowed.example"); },
       TOriginAnswer::NoAnswer},
      {"https://refused.example",
       [this] {
         Settings.SetUserValue(SettingName::WebSocketDeniedOrigins, "https://refused.example");
       },
       TOriginAnswer::NoAnswer},
      // Last: the asker stays closed.
      {"https://closed.example", [this] { Asker.Close(); }, TOriginAnswer::NoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    // View and settings are reset for each case, so one case's arrangement cannot answer the next.
    // The asker itself is not reset, which is why the closing case has to come last.
    View.Askable = true;
    Settings = TEffectiveSettings();
    c.arrange();
    EXPECT_TRUE(Answered(Handshake(NormalizeOrigin(c.origin)), c.answer));
    EXPECT_TRUE(View.Asked.empty());
    EXPECT_TRUE(Stored().empty());
  }
  // Across all four cases the asker reports just once, and that report is false.
  EXPECT_EQ(Askable, std::vector<bool>{false});
  EXPECT_EQ(Time.Running(), 0u);
}

// A site with wildcard subdomains: the user refuses the one page asked
// about, and that exact origin is what is stored; its sibling pages are
// refused unasked and stored nowhere.
TEST_F(OriginAsker, PagesOfOneSiteAreAskedAboutOnceAndOnlyTheAskedOneIsStored) {
  std::vector<TWaiter*> waiters;
  for (int i = 0; i < 20; ++i) {
    waiters.push_back(
        &Handshake(NormalizeOrigin("https://p" + std::to_string(i) + ".terna.example")));
    // The first page's question appears and is refused by the loop below. For the later pages
    // nothing is shown, so this wait runs its full 20 ms.
    test::PumpUntil([&] { return !View.Shown.empty(); }, std::chrono::milliseconds(20));
    while (!View.Shown.empty()) View.Answer(View.Shown.begin()->first, TOriginAnswer::Refused);
  }
  EXPECT_EQ(View.Asked, std::vector<std::string>{NormalizeOrigin("https://p0.terna.example")});
  EXPECT_TRUE(Answered(*waiters[0], TOriginAnswer::Refused));
  // SiteQuiet, unlike Refused, tells these handshakes that the answer came from the site's earlier
  // refusal and not from a question of their own.
  for (int i = 1; i < 20; ++i) EXPECT_TRUE(Answered(*waiters[i], TOriginAnswer::SiteQuiet)) << i;
  auto stored = Stored();
  EXPECT_EQ(stored["websocket.origins.denied"], "https://p0.terna.example");
  EXPECT_EQ(stored.count("websocket.origins"), 0u);
}

TEST_F(OriginAsker, AnswersGoToTheUsersListsAndTheAdministratorsStayFinal) {
  TSettingsList user, policy;
  policy.SetValue(SettingName::WebSocketOrigins, "https://admin.example");
  policy.SetValue(SettingName::WebSocketSameUser, "0");
  user.SetValue(SettingName::WebSocketOrigins, "https://mine.example");
  Settings = TEffectiveSettings(user, policy);
  // Called directly, without a handshake or a question, to look only at how an answer is stored
  // and merged.
  Asker.OriginAnswered(A, TOriginAnswer::Allowed);
  // The new origin joins the user's own list even though the policy's list is the one in force;
  // the administrator's origin is not copied into it.
  EXPECT_EQ(Stored()["websocket.origins"], "https://mine.example https://a.example");
  EXPECT_EQ(Settings.Get(SettingName::WebSocketOrigins), "https://admin.example");

  const TAdmissionRules rules = Settings.AdmissionRules();
  // The combined rules hold the user's answer, while AdminOrigins keeps the policy's list apart so
  // that the two can still be told from each other.
  EXPECT_TRUE(OriginSetHas(rules.Origins, A));
  ASSERT_TRUE(rules.AdminOrigins);
  EXPECT_TRUE(OriginSetHas(*rules.AdminOrigins, NormalizeOrigin("https://admin.example")));
  EXPECT_FALSE(OriginSetHas(*rules.AdminOrigins, A));
  // Unset, not empty: the policy gives no value for denied origins.
  EXPECT_FALSE(rules.AdminDenied);
  EXPECT_EQ(rules.AdminSameUser, false);
  EXPECT_TRUE(rules.SameUser) << "on unless the user's value is \"0\"";
  // Answered twice: stored once.
  Asker.OriginAnswered(A, TOriginAnswer::Allowed);
  EXPECT_EQ(Stored()["websocket.origins"], "https://mine.example https://a.example");
}

}  // namespace
}  // namespace mervane
