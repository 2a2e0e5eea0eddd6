// The questions' bounds, on a fake clock: handshakes waiting per origin and
// in all, questions open at once, the time a question has, the quiet time of
// a site whose question was refused or not answered, and the questions an
// hour allows.
#include "websocket/origin_questions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mervane {
namespace {

using namespace std::chrono_literals;
using TClock = TOriginQuestions::TClock;

struct TQuestionsFixture : testing::Test {
  TOriginQuestions Questions;
  TClock::time_point At{};
  std::vector<std::string> AskedList, ExpiredList;
  // Each joined handshake's answer, NotAsked until told.
  std::vector<std::shared_ptr<TOriginAnswer>> Told;
  std::map<std::size_t, std::uint64_t> Tickets;

  TQuestionsFixture() {
    Questions.Now = [this] { return At; };
    Questions.OnNewQuestion = [this](const std::string& origin) { AskedList.push_back(origin); };
    Questions.OnQuestionExpired = [this](const std::string& origin) {
      ExpiredList.push_back(origin);
    };
  }
  // A handshake joining origin's question: the answer at once, or NotAsked
  // with its later answer in Told.back().
  TOriginAnswer Join(const std::string& origin) {
    auto told = std::make_shared<TOriginAnswer>(TOriginAnswer::NotAsked);
    std::uint64_t ticket = 0;
    TOriginAnswer now = Questions.Join(
        origin, 60s,
        [told](TOriginAnswer answer) {
          EXPECT_EQ(*told, TOriginAnswer::NotAsked) << "told once";
          *told = answer;
        },
        ticket);
    if (now == TOriginAnswer::NotAsked) {
      EXPECT_NE(ticket, 0u);
      Tickets[Told.size()] = ticket;
      Told.push_back(told);
    }
    return now;
  }
  std::vector<std::string> Asked() {
    std::vector<std::string> asked = AskedList;
    std::sort(asked.begin(), asked.end());
    return asked;
  }
};

TEST_F(TQuestionsFixture, WaitersAndOpenQuestionsAreBoundedAndPastThemRefusedAtOnce) {
  Questions.WaitersPerOrigin = 3;
  Questions.WaitersInAll = 5;
  Questions.OpenQuestions = 2;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Join("https://a.example"), TOriginAnswer::NotAsked);
  // Past the origin's budget; a third origin past the open questions.
  EXPECT_EQ(Join("https://a.example"), TOriginAnswer::Busy);
  EXPECT_EQ(Join("https://b.example"), TOriginAnswer::NotAsked);
  EXPECT_EQ(Join("https://c.example"), TOriginAnswer::Busy);
  EXPECT_FALSE(Questions.Open("https://c.example")) << "refused, not stored in line";
  EXPECT_EQ(Join("https://b.example"), TOriginAnswer::NotAsked);
  // Past the budget of all.
  EXPECT_EQ(Join("https://b.example"), TOriginAnswer::Busy);
  EXPECT_EQ(Questions.Waiting(), 5);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"https://a.example", "https://b.example"}));

  Questions.Answer("https://a.example", TOriginAnswer::Allowed);
  Questions.Answer("https://b.example", TOriginAnswer::Refused);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*Told[i], TOriginAnswer::Allowed);
  for (int i = 3; i < 5; ++i) EXPECT_EQ(*Told[i], TOriginAnswer::Refused);
  EXPECT_EQ(Questions.Waiting(), 0);
  // Answered questions free their places; a waiter that left frees its own
  // and is not told.
  EXPECT_EQ(Join("https://c.example"), TOriginAnswer::NotAsked);
  EXPECT_EQ(Questions.Waiting(), 1);
  Questions.Leave(Tickets[5]);
  EXPECT_EQ(Questions.Waiting(), 0);
  Questions.Answer("https://c.example", TOriginAnswer::Allowed);
  EXPECT_EQ(*Told[5], TOriginAnswer::NotAsked);
}

TEST_F(TQuestionsFixture, AQuestionWithoutAnAnswerInTimeMakesItsSiteQuietForTenMinutes) {
  EXPECT_EQ(Join("https://a.example"), TOriginAnswer::NotAsked);
  At += 60s;
  Questions.ExpireDue();
  EXPECT_EQ(*Told[0], TOriginAnswer::NoAnswer);
  EXPECT_EQ(ExpiredList, (std::vector<std::string>{"https://a.example"}));
  EXPECT_FALSE(Questions.Open("https://a.example"));
  // Quiet: refused at once, not asked.
  At += 9min;
  EXPECT_EQ(Join("https://a.example"), TOriginAnswer::SiteQuiet);
  EXPECT_EQ(Asked().size(), 1u);
  // A late answer to a question that is gone changes nothing.
  Questions.Answer("https://a.example", TOriginAnswer::Allowed);
  At += 1min;
  EXPECT_EQ(Join("https://a.example"), TOriginAnswer::NotAsked);
  EXPECT_EQ(Asked().size(), 2u) << "asked again after 10 minutes";
  // Closed without an answer by the user: quiet too.
  Questions.Answer("https://a.example", TOriginAnswer::NoAnswer);
  EXPECT_EQ(*Told[1], TOriginAnswer::NoAnswer);
  EXPECT_EQ(Join("https://a.example"), TOriginAnswer::SiteQuiet);
  EXPECT_EQ(Asked().size(), 2u);
}

// A site with wildcard subdomains gets one question, however its pages end
// theirs: refused at once, closed, or left to run out; and while one is
// asked, its other pages wait for none of their own.
TEST_F(TQuestionsFixture, TwentySubdomainsOfOneSiteGiveOneQuestion) {
  enum class TEnd { Refused, Closed, RunsOut };
  for (TEnd end : {TEnd::Refused, TEnd::Closed, TEnd::RunsOut}) {
    SCOPED_TRACE(static_cast<int>(end));
    AskedList.clear();
    At += 2h;  // what an earlier round left has passed
    for (int i = 0; i < 20; ++i) {
      // Every scheme and port of the site counts as the site.
      const std::string origin = (i % 2 ? "https://s" : "http://s") + std::to_string(i) +
                                 ".terna.co.uk" + (i % 3 ? "" : ":8443");
      const std::size_t asked = AskedList.size();
      const TOriginAnswer now = Join(origin);
      if (AskedList.size() == asked) {
        EXPECT_EQ(now, TOriginAnswer::SiteQuiet) << origin;
      } else if (end == TEnd::Refused) {
        Questions.Answer(origin, TOriginAnswer::Refused);
      } else if (end == TEnd::Closed) {
        Questions.Answer(origin, TOriginAnswer::NoAnswer);
      }
      At += end == TEnd::RunsOut ? 25s : 300ms;
    }
    EXPECT_EQ(AskedList.size(), 1u) << "20 pages of one site asked about once";
    // Another site is not quiet; the same site is again 10 minutes on.
    EXPECT_EQ(Join("https://terna.example"), TOriginAnswer::NotAsked);
    Questions.Answer("https://terna.example", TOriginAnswer::Allowed);
    At += 10min;
    EXPECT_EQ(Join("https://s99.terna.co.uk"), TOriginAnswer::NotAsked);
    Questions.Answer("https://s99.terna.co.uk", TOriginAnswer::Allowed);
  }
}

// An allowed page leaves its site free for the next; a question the user
// never saw (nobody to ask, or decided by the settings meanwhile) neither
// quiets its site nor counts for the hour.
TEST_F(TQuestionsFixture, OnlyAQuestionTheUserRefusedOrLeftQuietsItsSite) {
  for (TOriginAnswer answer : {TOriginAnswer::Allowed, TOriginAnswer::NobodyToAsk}) {
    EXPECT_EQ(Join("https://a.terna.example"), TOriginAnswer::NotAsked);
    Questions.Answer("https://a.terna.example", answer);
    EXPECT_EQ(Join("https://b.terna.example"), TOriginAnswer::NotAsked);
    Questions.Answer("https://b.terna.example", answer);
  }
  EXPECT_EQ(Join("https://c.terna.example"), TOriginAnswer::NotAsked);
  Questions.Withdraw("https://c.terna.example");
  EXPECT_EQ(*Told.back(), TOriginAnswer::NoAnswer) << "its waiters decide again";
  EXPECT_EQ(Join("https://c.terna.example"), TOriginAnswer::NotAsked);
  Questions.Withdraw("https://c.terna.example");
  // Two questions were seen (the allowed ones): three more fit in the hour.
  for (const char* origin : {"https://x.example", "https://y.example", "https://z.example"}) {
    EXPECT_EQ(Join(origin), TOriginAnswer::NotAsked) << origin;
    Questions.Answer(origin, TOriginAnswer::Allowed);
  }
  EXPECT_EQ(Join("https://w.example"), TOriginAnswer::TooManyQuestions);
}

TEST_F(TQuestionsFixture, AtMostFiveQuestionsAnHourTheRestRefusedUnaskedAndToldOnce) {
  std::vector<std::string> limited;
  Questions.OnQuestionsLimited = [&](const std::string& origin) { limited.push_back(origin); };
  const auto site = [](int i) { return "https://site" + std::to_string(i) + ".example"; };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Join(site(i)), TOriginAnswer::NotAsked);
    Questions.Answer(site(i), TOriginAnswer::Allowed);
    At += 10min;
  }
  for (int i = 5; i < 8; ++i) EXPECT_EQ(Join(site(i)), TOriginAnswer::TooManyQuestions);
  EXPECT_EQ(limited, std::vector<std::string>{site(5)});
  EXPECT_EQ(Asked().size(), 5u);
  // An hour after the first there is room for one; past it, told again.
  At += 10min;
  EXPECT_EQ(Join(site(8)), TOriginAnswer::NotAsked);
  Questions.Answer(site(8), TOriginAnswer::Allowed);
  EXPECT_EQ(Join(site(9)), TOriginAnswer::TooManyQuestions);
  EXPECT_EQ(limited, (std::vector<std::string>{site(5), site(9)}));
}

TEST_F(TQuestionsFixture, AQuestionNobodyWaitsOnStillEndsOnTimeAndFreesItsPlace) {
  Questions.OpenQuestions = 1;
  // The client left at once: the question stays for the user.
  EXPECT_EQ(Join("https://a.example"), TOriginAnswer::NotAsked);
  Questions.Leave(Tickets[0]);
  EXPECT_TRUE(Questions.Open("https://a.example"));
  EXPECT_EQ(Join("https://b.example"), TOriginAnswer::Busy);
  At += 61s;
  // Noticed by the next handshake as well as by the timer.
  EXPECT_EQ(Join("https://b.example"), TOriginAnswer::NotAsked);
  EXPECT_EQ(ExpiredList, (std::vector<std::string>{"https://a.example"}));
  EXPECT_EQ(*Told[0], TOriginAnswer::NotAsked);
  EXPECT_TRUE(Questions.Open("https://b.example"));
  Questions.Answer("https://b.example", TOriginAnswer::Allowed);
  EXPECT_EQ(*Told[1], TOriginAnswer::Allowed);
}

}  // namespace
}  // namespace mervane
