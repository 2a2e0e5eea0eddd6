#include "websocket/origin_questions.h"

#include <algorithm>

namespace mervane {

namespace {
// A stop, or the client leaving, is noticed within this time while a
// handshake waits for the user.
constexpr std::chrono::milliseconds StopPollInterval{50};
}  // namespace

bool TOriginQuestions::QuietLocked(const std::string& origin, TClock::time_point now) {
  std::erase_if(FQuietUntil, [&](const auto& entry) { return entry.second <= now; });
  return FQuietUntil.count(origin) != 0;
}

bool TOriginQuestions::ExpireLocked(const std::string& origin,
                                    const std::shared_ptr<TQuestion>& question,
                                    TClock::time_point now) {
  auto found = FOpen.find(origin);
  if (found == FOpen.end() || found->second != question) return false;
  question->Answer = TOriginAnswer::NoAnswer;
  FOpen.erase(found);
  FQuietUntil[origin] = now + QuietAfterNoAnswer;
  FAnswered.notify_all();
  return true;
}

std::vector<std::string> TOriginQuestions::ExpireDueLocked(TClock::time_point now) {
  std::vector<std::pair<std::string, std::shared_ptr<TQuestion>>> due;
  for (const auto& [origin, question] : FOpen)
    if (question->Deadline <= now) due.emplace_back(origin, question);
  std::vector<std::string> expired;
  for (const auto& [origin, question] : due)
    if (ExpireLocked(origin, question, now)) expired.push_back(origin);
  return expired;
}

void TOriginQuestions::RaiseExpired(const std::vector<std::string>& origins) {
  if (!OnQuestionExpired) return;
  for (const std::string& origin : origins) OnQuestionExpired(origin);
}

void TOriginQuestions::ExpireDue() {
  std::vector<std::string> expired;
  {
    std::lock_guard<std::mutex> guard(FLock);
    expired = ExpireDueLocked(Now());
  }
  RaiseExpired(expired);
}

TOriginAnswer TOriginQuestions::Wait(const std::string& origin, std::chrono::milliseconds timeout,
                                     const std::function<bool()>& stopping) {
  std::shared_ptr<TQuestion> question;
  bool isNew = false;
  std::vector<std::string> expired;
  TOriginAnswer refused = TOriginAnswer::NotAsked;
  {
    std::lock_guard<std::mutex> guard(FLock);
    const TClock::time_point now = Now();
    expired = ExpireDueLocked(now);
    auto found = FOpen.find(origin);
    if (QuietLocked(origin, now)) {
      refused = TOriginAnswer::NoAnswer;
    } else if (FWaiting >= WaitersInAll) {
      refused = TOriginAnswer::Busy;
    } else if (found == FOpen.end() && static_cast<int>(FOpen.size()) >= OpenQuestions) {
      refused = TOriginAnswer::Busy;
    } else if (found != FOpen.end() && found->second->Waiters >= WaitersPerOrigin) {
      refused = TOriginAnswer::Busy;
    } else {
      if (found == FOpen.end()) {
        auto created = std::make_shared<TQuestion>();
        created->Deadline = now + timeout;
        found = FOpen.emplace(origin, std::move(created)).first;
        isNew = true;
      }
      question = found->second;
      ++question->Waiters;
      ++FWaiting;
    }
  }
  RaiseExpired(expired);
  if (refused != TOriginAnswer::NotAsked) return refused;
  if (isNew && OnNewQuestion) OnNewQuestion(origin);

  TOriginAnswer answer = TOriginAnswer::NoAnswer;
  bool ranOut = false;
  {
    std::unique_lock<std::mutex> lock(FLock);
    while (question->Answer == TOriginAnswer::NotAsked) {
      if (stopping && stopping()) break;
      const TClock::time_point now = Now();
      if (now >= question->Deadline) {
        ranOut = ExpireLocked(origin, question, now);
        break;
      }
      FAnswered.wait_for(lock,
                         std::min<TClock::duration>(question->Deadline - now, StopPollInterval));
    }
    if (question->Answer != TOriginAnswer::NotAsked) answer = question->Answer;
    --question->Waiters;
    --FWaiting;
  }
  if (ranOut && OnQuestionExpired) OnQuestionExpired(origin);
  return answer;
}

void TOriginQuestions::Answer(const std::string& origin, TOriginAnswer answer) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto found = FOpen.find(origin);
    if (found == FOpen.end()) return;
    if (answer == TOriginAnswer::NotAsked) answer = TOriginAnswer::NoAnswer;
    found->second->Answer = answer;
    FOpen.erase(found);
    if (answer == TOriginAnswer::NoAnswer) FQuietUntil[origin] = Now() + QuietAfterNoAnswer;
  }
  FAnswered.notify_all();
}

bool TOriginQuestions::Open(const std::string& origin) const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOpen.count(origin) != 0;
}

int TOriginQuestions::Waiting() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FWaiting;
}

}  // namespace mervane
