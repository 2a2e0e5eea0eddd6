#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "websocket/admission.h"

namespace mervane {

// The questions "may this page read the codes?" waiting for the user: one per
// origin, however many handshakes from that origin wait on it. Wait and
// Answer may run on any thread.
class TOriginQuestions {
 public:
  // Raised, on the waiting thread, when an origin's question is new and must
  // be put to the user. Set before the first Wait.
  std::function<void(const std::string& origin)> OnNewQuestion;

  // Waits until origin's question is answered, at most timeout, or until
  // stopping() says the server is ending; a time-out or a stop gives NoAnswer.
  // The question stays open after a time-out: later handshakes from origin
  // wait on it, and the user's late answer still counts.
  TOriginAnswer Wait(const std::string& origin, std::chrono::milliseconds timeout,
                     const std::function<bool()>& stopping);
  // Gives origin's question its answer and wakes its waiters; the question is
  // then closed (the next Wait asks again). Nothing when it is not open.
  void Answer(const std::string& origin, TOriginAnswer answer);
  bool Open(const std::string& origin) const;

 private:
  struct TQuestion {
    TOriginAnswer Answer = TOriginAnswer::NotAsked;
  };
  mutable std::mutex FLock;
  std::condition_variable FAnswered;
  std::map<std::string, std::shared_ptr<TQuestion>> FOpen;
};

}  // namespace mervane
