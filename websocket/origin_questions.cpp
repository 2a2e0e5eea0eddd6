/*
 * Keeps the open questions by origin, with the callbacks of the handshakes waiting on each, and
 * limits how often new ones start. Join either refuses at once or adds a waiter; Answer, Withdraw
 * and expiry all end in CloseLocked, which removes a question and its tickets together. State
 * changes under FLock, but closed questions are gathered in a local list and Tell runs their
 * callbacks after the lock is released, so a callback may call back into this object. No timer
 * runs here: due questions end when Join, Leave or ExpireDue is called.
 */
#include "websocket/origin_questions.h"

#include <algorithm>

#include "websocket/origin_site.h"

namespace mervane {

bool TOriginQuestions::QuietLocked(const std::string& site, TClock::time_point now) {
  std::erase_if(FQuietUntil, [&](const auto& entry) { return entry.second <= now; });
  return FQuietUntil.count(site) != 0;
}

bool TOriginQuestions::SiteAskedLocked(const std::string& site) const {
  return std::any_of(FOpen.begin(), FOpen.end(),
                     [&](const auto& question) { return question.second.Site == site; });
}

// FAskedAt holds the oldest time first, so popping stops at the first entry still inside the
// window. With the default limits and questions asked at minutes 0, 10, 20, 30 and 40, a sixth is
// refused at minute 50 and fits at minute 60.
bool TOriginQuestions::RoomInWindowLocked(TClock::time_point now) {
  while (!FAskedAt.empty() && FAskedAt.front() + QuestionWindow <= now) FAskedAt.pop_front();
  return static_cast<int>(FAskedAt.size()) < QuestionsPerWindow;
}

void TOriginQuestions::CloseLocked(std::map<std::string, TQuestion>::iterator question,
                                   TOriginAnswer answer, TClock::time_point now, bool expired,
                                   TEnd end, std::vector<TClosed>& closed) {
  // Origin is copied and the waiters are moved out, as the question is erased below before anyone
  // is told.
  TClosed told{.Origin = question->first, .Answer = answer, .Waiters = {}, .Expired = expired};
  for (auto& [ticket, answered] : question->second.Waiters) {
    FTickets.erase(ticket);
    told.Waiters.push_back(std::move(answered));
  }
  if (end == TEnd::Quiets) FQuietUntil[question->second.Site] = now + SiteQuietTime;
  if (end == TEnd::Uncounted) {
    // Never put to the user: it gives its place in the window back.
    auto asked = std::find(FAskedAt.begin(), FAskedAt.end(), question->second.Asked);
    // The entry may have aged out of the window already.
    if (asked != FAskedAt.end()) FAskedAt.erase(asked);
  }
  FOpen.erase(question);
  closed.push_back(std::move(told));
}

void TOriginQuestions::ExpireDueLocked(TClock::time_point now, std::vector<TClosed>& closed) {
  for (auto it = FOpen.begin(); it != FOpen.end();) {
    // CloseLocked erases this element and invalidates its iterator, so the next position is taken
    // beforehand.
    auto next = std::next(it);
    if (it->second.Deadline <= now)
      CloseLocked(it, TOriginAnswer::NoAnswer, now, true, TEnd::Quiets, closed);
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
  bool isNew = false, limited = false;
  std::vector<TClosed> closed;
  TOriginAnswer now = TOriginAnswer::NotAsked;
  const std::string site = OriginSite(origin);
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Read under the lock, so the times pushed to FAskedAt stay in order.
    const TClock::time_point at = Now();
    // Overdue questions end first: if this origin's own is among them, its site turns quiet and
    // the handshake is refused below instead of joining it.
    ExpireDueLocked(at, closed);
    auto found = FOpen.find(origin);
    if (QuietLocked(site, at)) {
      now = TOriginAnswer::SiteQuiet;
    } else if (found == FOpen.end() && SiteAskedLocked(site)) {
      // Another page of the site is being asked about: one at a time.
      now = TOriginAnswer::SiteQuiet;
    } else if (static_cast<int>(FTickets.size()) >= WaitersInAll) {
      now = TOriginAnswer::Busy;
    } else if (found == FOpen.end() && static_cast<int>(FOpen.size()) >= OpenQuestions) {
      now = TOriginAnswer::Busy;
    } else if (found != FOpen.end() &&
               static_cast<int>(found->second.Waiters.size()) >= WaitersPerOrigin) {
      now = TOriginAnswer::Busy;
    } else if (found == FOpen.end() && !RoomInWindowLocked(at)) {
      now = TOriginAnswer::TooManyQuestions;
      limited = !FLimitTold;
      FLimitTold = true;
    } else {
      if (found == FOpen.end()) {
        // The deadline comes from the first handshake's timeout; later ones join without extending
        // it.
        found =
            FOpen
                .emplace(
                    origin,
                    TQuestion{.Site = site, .Asked = at, .Deadline = at + timeout, .Waiters = {}})
                .first;
        FAskedAt.push_back(at);
        FLimitTold = false;
        isNew = true;
      }
      // Numbers start at 1, so the 0 set above means no place was taken, and Leave(0) removes
      // nobody.
      ticket = ++FLastTicket;
      found->second.Waiters.emplace(ticket, std::move(answered));
      FTickets.emplace(ticket, origin);
    }
  }
  Tell(closed);
  if (limited && OnQuestionsLimited) OnQuestionsLimited(origin);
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

void TOriginQuestions::Close(const std::string& origin, TOriginAnswer answer, TEnd end) {
  std::vector<TClosed> closed;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto found = FOpen.find(origin);
    if (found == FOpen.end()) return;
    CloseLocked(found, answer, Now(), false, end, closed);
  }
  Tell(closed);
}

void TOriginQuestions::Answer(const std::string& origin, TOriginAnswer answer) {
  // NotAsked is what Join returns to a handshake that has to wait, so it cannot serve as a final
  // answer.
  if (answer == TOriginAnswer::NotAsked) answer = TOriginAnswer::NoAnswer;
  TEnd end = TEnd::Counted;
  if (answer == TOriginAnswer::Refused || answer == TOriginAnswer::NoAnswer) end = TEnd::Quiets;
  if (answer == TOriginAnswer::NobodyToAsk) end = TEnd::Uncounted;
  Close(origin, answer, end);
}

void TOriginQuestions::Withdraw(const std::string& origin) {
  // Goes straight to Close, since Answer would quiet the site for NoAnswer.
  Close(origin, TOriginAnswer::NoAnswer, TEnd::Uncounted);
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
