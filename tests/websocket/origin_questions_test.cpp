// The questions' bounds, on a fake clock: handshakes waiting per origin and
// in all, questions open at once, the time a question has, and the quiet
// time of an origin nobody answered.
#include "websocket/origin_questions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervane {
namespace {

using namespace std::chrono_literals;
using TClock = TOriginQuestions::TClock;

struct TQuestionsFixture : testing::Test {
  TOriginQuestions Questions;
  std::atomic<TClock::rep> Ticks{0};
  std::mutex Lock;
  std::vector<std::string> AskedList, ExpiredList;  // under Lock
  std::atomic<bool> Stop{false};

  TQuestionsFixture() {
    Questions.Now = [this] { return TClock::time_point(TClock::duration(Ticks.load())); };
    Questions.OnNewQuestion = [this](const std::string& origin) {
      std::lock_guard<std::mutex> guard(Lock);
      AskedList.push_back(origin);
    };
    Questions.OnQuestionExpired = [this](const std::string& origin) {
      std::lock_guard<std::mutex> guard(Lock);
      ExpiredList.push_back(origin);
    };
  }
  // Raised on the waiting threads just after they count as waiting; sorted.
  std::vector<std::string> Asked() {
    std::this_thread::sleep_for(20ms);
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::string> asked = AskedList;
    std::sort(asked.begin(), asked.end());
    return asked;
  }
  std::vector<std::string> Expired() {
    std::lock_guard<std::mutex> guard(Lock);
    return ExpiredList;
  }
  void Advance(std::chrono::milliseconds by) {
    Ticks += std::chrono::duration_cast<TClock::duration>(by).count();
  }
  // A handshake waiting on its own thread until Stop.
  std::future<TOriginAnswer> Waiter(const std::string& origin) {
    auto future = std::async(std::launch::async, [this, origin] {
      return Questions.Wait(origin, 60s, [this] { return Stop.load(); });
    });
    return future;
  }
  void WaitForWaiters(int count) {
    for (int i = 0; i < 400 && Questions.Waiting() != count; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(Questions.Waiting(), count);
  }
};

TEST_F(TQuestionsFixture, WaitersAndOpenQuestionsAreBoundedAndPastThemRefusedAtOnce) {
  Questions.WaitersPerOrigin = 3;
  Questions.WaitersInAll = 5;
  Questions.OpenQuestions = 2;
  std::vector<std::future<TOriginAnswer>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(Waiter("https://a.example"));
  WaitForWaiters(3);
  // Past the origin's budget; a third origin past the open questions.
  EXPECT_EQ(Questions.Wait("https://a.example", 60s, {}), TOriginAnswer::Busy);
  waiting.push_back(Waiter("https://b.example"));
  WaitForWaiters(4);
  EXPECT_EQ(Questions.Wait("https://c.example", 60s, {}), TOriginAnswer::Busy);
  EXPECT_FALSE(Questions.Open("https://c.example")) << "refused, not stored in line";
  waiting.push_back(Waiter("https://b.example"));
  WaitForWaiters(5);
  // Past the budget of all.
  EXPECT_EQ(Questions.Wait("https://b.example", 60s, {}), TOriginAnswer::Busy);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"https://a.example", "https://b.example"}));

  Questions.Answer("https://a.example", TOriginAnswer::Allowed);
  Questions.Answer("https://b.example", TOriginAnswer::Refused);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(waiting[i].get(), TOriginAnswer::Allowed);
  for (int i = 3; i < 5; ++i) EXPECT_EQ(waiting[i].get(), TOriginAnswer::Refused);
  EXPECT_EQ(Questions.Waiting(), 0);
  // Answered questions free their places.
  waiting.clear();
  waiting.push_back(Waiter("https://c.example"));
  WaitForWaiters(1);
  Stop = true;
  EXPECT_EQ(waiting[0].get(), TOriginAnswer::NoAnswer);
}

TEST_F(TQuestionsFixture, AQuestionWithoutAnAnswerInTimeMakesItsOriginQuietForTenMinutes) {
  auto first = Waiter("https://a.example");
  WaitForWaiters(1);
  Advance(60s);
  EXPECT_EQ(first.get(), TOriginAnswer::NoAnswer);
  EXPECT_EQ(Expired(), (std::vector<std::string>{"https://a.example"}));
  EXPECT_FALSE(Questions.Open("https://a.example"));
  // Quiet: refused at once, not asked.
  Advance(9min);
  EXPECT_EQ(Questions.Wait("https://a.example", 60s, {}), TOriginAnswer::NoAnswer);
  EXPECT_EQ(Asked().size(), 1u);
  // A late answer to a question that is gone changes nothing.
  Questions.Answer("https://a.example", TOriginAnswer::Allowed);
  Advance(1min);
  auto again = Waiter("https://a.example");
  WaitForWaiters(1);
  EXPECT_EQ(Asked().size(), 2u) << "asked again after 10 minutes";
  // Closed without an answer by the user: quiet too.
  Questions.Answer("https://a.example", TOriginAnswer::NoAnswer);
  EXPECT_EQ(again.get(), TOriginAnswer::NoAnswer);
  EXPECT_EQ(Questions.Wait("https://a.example", 60s, {}), TOriginAnswer::NoAnswer);
  EXPECT_EQ(Asked().size(), 2u);
}

TEST_F(TQuestionsFixture, AQuestionNobodyWaitsOnStillEndsOnTimeAndFreesItsPlace) {
  Questions.OpenQuestions = 1;
  // The client left at once: its wait ends, the question stays for the user.
  Stop = true;
  EXPECT_EQ(Questions.Wait("https://a.example", 60s, [this] { return Stop.load(); }),
            TOriginAnswer::NoAnswer);
  EXPECT_TRUE(Questions.Open("https://a.example"));
  EXPECT_EQ(Questions.Wait("https://b.example", 60s, {}), TOriginAnswer::Busy);
  Advance(61s);
  Questions.ExpireDue();
  EXPECT_EQ(Expired(), (std::vector<std::string>{"https://a.example"}));
  Stop = false;
  auto next = Waiter("https://b.example");
  WaitForWaiters(1);
  EXPECT_TRUE(Questions.Open("https://b.example"));
  Questions.Answer("https://b.example", TOriginAnswer::Allowed);
  EXPECT_EQ(next.get(), TOriginAnswer::Allowed);
}

}  // namespace
}  // namespace mervane
