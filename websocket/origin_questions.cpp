#include "websocket/origin_questions.h"

#include <algorithm>

namespace mervane {

bool TOriginQuestions::QuietLocked(const std::string& origin, TClock::time_point now) {
  std::erase_if(FQuietUntil, [&](const auto& entry) { return entry.second <= now; });
  return FQuietUntil.count(origin) != 0;
}

void TOriginQuestions::CloseLocked(std::map<std::string, TQuestion>::iterator question,
                                   TOriginAnswer answer, TClock::time_point now, bool expired,
                                   std::vector<TClosed>& closed) {
  TClosed told{.Origin = question->first, .Answer = answer, .Waiters = {}, .Expired = expired};
  for (auto& [ticket, answered] : question->second.Waiters) {
    FTickets.erase(ticket);
    told.Waiters.push_back(std::move(answered));
  }
  if (answer == TOriginAnswer::NoAnswer) FQuietUntil[question->first] = now + QuietAfterNoAnswer;
  FOpen.erase(question);
  closed.push_back(std::move(told));
}

void TOriginQuestions::ExpireDueLocked(TClock::time_point now, std::vector<TClosed>& closed) {
  for (auto it = FOpen.begin(); it != FOpen.end();) {
    auto next = std::next(it);
    if (it->second.Deadline <= now) CloseLocked(it, TOriginAnswer::NoAnswer, now, true, closed);
    it = next;
  }
}

void TOriginQuestions::Tell(std::vector<TClosed>& closed) {
  for (TClosed& question : closed) {
    if (question.Expired && OnQuestionExpired) OnQuestionExpired(question.Origin);
    for (auto& answered : question.Waiters)
      if (answered) answered(question.Answer);
  }
}

void TOriginQuestions::ExpireDue() {
  std::vector<TClosed> closed;
  {
    std::lock_guard<std::mutex> guard(FLock);
    ExpireDueLocked(Now(), closed);
  }
  Tell(closed);
}

TOriginAnswer TOriginQuestions::Join(const std::string& origin, std::chrono::milliseconds timeout,
                                     TAnswered answered, std::uint64_t& ticket) {
  ticket = 0;
  bool isNew = false;
  std::vector<TClosed> closed;
  TOriginAnswer now = TOriginAnswer::NotAsked;
  {
    std::lock_guard<std::mutex> guard(FLock);
    const TClock::time_point at = Now();
    ExpireDueLocked(at, closed);
    auto found = FOpen.find(origin);
    if (QuietLocked(origin, at)) {
      now = TOriginAnswer::NoAnswer;
    } else if (static_cast<int>(FTickets.size()) >= WaitersInAll) {
      now = TOriginAnswer::Busy;
    } else if (found == FOpen.end() && static_cast<int>(FOpen.size()) >= OpenQuestions) {
      now = TOriginAnswer::Busy;
    } else if (found != FOpen.end() &&
               static_cast<int>(found->second.Waiters.size()) >= WaitersPerOrigin) {
      now = TOriginAnswer::Busy;
    } else {
      if (found == FOpen.end()) {
        found = FOpen.emplace(origin, TQuestion{.Deadline = at + timeout, .Waiters = {}}).first;
        isNew = true;
      }
      ticket = ++FLastTicket;
      found->second.Waiters.emplace(ticket, std::move(answered));
      FTickets.emplace(ticket, origin);
    }
  }
  Tell(closed);
  if (isNew && OnNewQuestion) OnNewQuestion(origin);
  return now;
}

void TOriginQuestions::Leave(std::uint64_t ticket) {
  std::vector<TClosed> closed;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto found = FTickets.find(ticket);
    if (found != FTickets.end()) {
      // The question stays open for its time: the user may be reading it.
      auto question = FOpen.find(found->second);
      if (question != FOpen.end()) question->second.Waiters.erase(ticket);
      FTickets.erase(found);
    }
    // A handshake leaves at its question's end too: whatever is due ends now.
    ExpireDueLocked(Now(), closed);
  }
  Tell(closed);
}

void TOriginQuestions::Answer(const std::string& origin, TOriginAnswer answer) {
  std::vector<TClosed> closed;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto found = FOpen.find(origin);
    if (found == FOpen.end()) return;
    if (answer == TOriginAnswer::NotAsked) answer = TOriginAnswer::NoAnswer;
    CloseLocked(found, answer, Now(), false, closed);
  }
  Tell(closed);
}

bool TOriginQuestions::Open(const std::string& origin) const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOpen.count(origin) != 0;
}

int TOriginQuestions::Waiting() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FTickets.size());
}

}  // namespace mervane
