#include "websocket/origin_questions.h"

namespace mervane {

namespace {
// A stop of the server is noticed within this time while a handshake waits
// for the user.
constexpr std::chrono::milliseconds StopPollInterval{50};
}  // namespace

TOriginAnswer TOriginQuestions::Wait(const std::string& origin, std::chrono::milliseconds timeout,
                                     const std::function<bool()>& stopping) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_ptr<TQuestion> question;
  bool isNew = false;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto found = FOpen.find(origin);
    if (found == FOpen.end()) {
      found = FOpen.emplace(origin, std::make_shared<TQuestion>()).first;
      isNew = true;
    }
    question = found->second;
  }
  if (isNew && OnNewQuestion) OnNewQuestion(origin);
  std::unique_lock<std::mutex> lock(FLock);
  while (question->Answer == TOriginAnswer::NotAsked) {
    if (stopping && stopping()) return TOriginAnswer::NoAnswer;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return TOriginAnswer::NoAnswer;
    FAnswered.wait_until(lock, std::min(deadline, now + StopPollInterval));
  }
  return question->Answer;
}

void TOriginQuestions::Answer(const std::string& origin, TOriginAnswer answer) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto found = FOpen.find(origin);
    if (found == FOpen.end()) return;
    found->second->Answer = answer == TOriginAnswer::NotAsked ? TOriginAnswer::NoAnswer : answer;
    FOpen.erase(found);
  }
  FAnswered.notify_all();
}

bool TOriginQuestions::Open(const std::string& origin) const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOpen.count(origin) != 0;
}

}  // namespace mervane
