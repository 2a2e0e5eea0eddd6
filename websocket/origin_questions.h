#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "websocket/admission.h"

namespace mervane {

// The questions "may this page read the codes?" waiting for the user: one per
// origin, however many handshakes from that origin wait on it. Everything is
// bounded, so pages that open and drop connections by the thousand cost
// little and never crowd out a program or a listed page: handshakes waiting
// for an answer (per origin and in all), questions open at once, and how
// often one origin is asked. Wait and Answer may run on any thread.
class TOriginQuestions {
 public:
  using TClock = std::chrono::steady_clock;

  // Handshakes that may wait for an answer; past these they are refused at
  // once (Busy).
  int WaitersPerOrigin = 16;
  int WaitersInAll = 64;
  // Questions open at once: the one on screen and those in line behind it;
  // a new origin past these is refused at once (Busy) and not asked.
  int OpenQuestions = 1 + 5;
  // An origin whose question got no answer in time (or was closed without
  // one) is not asked again for this long; its handshakes get NoAnswer.
  std::chrono::milliseconds QuietAfterNoAnswer{std::chrono::minutes(10)};
  // The clock; tests set a fake one.
  std::function<TClock::time_point()> Now = [] { return TClock::now(); };

  // Raised, on the waiting thread, when an origin's question is new and must
  // be put to the user. Set before the first Wait.
  std::function<void(const std::string& origin)> OnNewQuestion;
  // Raised, on the thread that noticed, when an open question's time ran out
  // without an answer: the user is no longer to see it. Set before the first
  // Wait.
  std::function<void(const std::string& origin)> OnQuestionExpired;

  // Waits until origin's question is answered, or its time is up (timeout
  // from the moment the question was opened), or stopping() says the
  // handshake is to end (the server stops, the client left): those give
  // NoAnswer. Busy at once when a bound above is reached; NoAnswer at once
  // while the origin is quiet.
  TOriginAnswer Wait(const std::string& origin, std::chrono::milliseconds timeout,
                     const std::function<bool()>& stopping);
  // Gives origin's question its answer and wakes its waiters; the question is
  // then closed (the next Wait asks again, unless NoAnswer made the origin
  // quiet). Nothing when it is not open.
  void Answer(const std::string& origin, TOriginAnswer answer);
  bool Open(const std::string& origin) const;
  // Closes every question whose time is up, raising OnQuestionExpired for
  // each: a question nobody waits on any more ends on time too. Wait does it
  // as well; the main thread calls it now and then while a question is open.
  void ExpireDue();
  // Handshakes waiting now, for all origins.
  int Waiting() const;

 private:
  struct TQuestion {
    TOriginAnswer Answer = TOriginAnswer::NotAsked;
    TClock::time_point Deadline;
    int Waiters = 0;
  };
  // Closes the question as unanswered; the lock is held. True when it was
  // still open (the caller then raises OnQuestionExpired).
  bool ExpireLocked(const std::string& origin, const std::shared_ptr<TQuestion>& question,
                    TClock::time_point now);
  // Expires every question due; the lock is held. The origins expired.
  std::vector<std::string> ExpireDueLocked(TClock::time_point now);
  void RaiseExpired(const std::vector<std::string>& origins);
  bool QuietLocked(const std::string& origin, TClock::time_point now);

  mutable std::mutex FLock;
  std::condition_variable FAnswered;
  std::map<std::string, std::shared_ptr<TQuestion>> FOpen;
  std::map<std::string, TClock::time_point> FQuietUntil;
  int FWaiting = 0;
};

}  // namespace mervane
