#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
// often the user is asked. A site (OriginSite: its registrable domain, so
// every subdomain, scheme and port of it) has one question open at a time,
// and one refused, closed or left unanswered keeps the whole site from
// asking for a while: wildcard subdomains get no question each. Nobody waits
// here: a handshake joins a question and is told its answer later. Every
// call may come from any thread.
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
  // A site whose question was refused, closed or got no answer in time is
  // not asked again for this long; its handshakes get SiteQuiet.
  std::chrono::milliseconds SiteQuietTime{std::chrono::minutes(10)};
  // Questions put to the user in any QuestionWindow; past these a new
  // question is refused unasked (TooManyQuestions), whatever its site.
  int QuestionsPerWindow = 5;
  std::chrono::milliseconds QuestionWindow{std::chrono::hours(1)};
  // The clock; tests set a fake one.
  std::function<TClock::time_point()> Now = [] { return TClock::now(); };

  // Raised, on the joining thread, when an origin's question is new and must
  // be put to the user. Set before the first Join.
  std::function<void(const std::string& origin)> OnNewQuestion;
  // Raised, on the thread that noticed, when an open question's time ran out
  // without an answer: the user is no longer to see it. Set before the first
  // Join.
  std::function<void(const std::string& origin)> OnQuestionExpired;

  // Raised, on the joining thread, with the origin of the first question
  // refused for QuestionsPerWindow; again only once a question has been
  // asked again. Set before the first Join.
  std::function<void(const std::string& origin)> OnQuestionsLimited;

  // Runs once with the answer to a question joined, on the thread that
  // answers it (or notices that its time is up: NoAnswer).
  using TAnswered = std::function<void(TOriginAnswer answer)>;
  // A handshake joins origin's question without waiting: at once SiteQuiet
  // while origin's site is quiet or has another origin's question open, Busy
  // when a bound on waiting is reached, TooManyQuestions past the questions
  // of the window; otherwise NotAsked, ticket is set and answered follows once the question
  // is answered or its time (timeout from the moment it was opened) is up,
  // unless Leave(ticket) came first.
  TOriginAnswer Join(const std::string& origin, std::chrono::milliseconds timeout,
                     TAnswered answered, std::uint64_t& ticket);
  // The handshake of ticket waits no more (its client left, its time is up,
  // the server stops): its place is free and its answered is not run.
  // Expires what is due, as Join does.
  void Leave(std::uint64_t ticket);
  // Gives origin's question its answer and runs its waiters' answered; the
  // question is then closed (the next Join asks again, unless Refused or
  // NoAnswer made its site quiet). NobodyToAsk: it was never shown, so it
  // counts for no site and no window. Nothing when it is not open.
  void Answer(const std::string& origin, TOriginAnswer answer);
  // Takes origin's question back unasked (the settings decided meanwhile):
  // its waiters get NoAnswer and decide again; its site stays free and it
  // counts for no window. Nothing when it is not open.
  void Withdraw(const std::string& origin);
  bool Open(const std::string& origin) const;
  // Closes every question whose time is up, raising OnQuestionExpired for
  // each and answering its waiters NoAnswer. Join does it as well; the main
  // thread calls it now and then while a question is open.
  void ExpireDue();
  // Handshakes waiting now, for all origins.
  int Waiting() const;

 private:
  struct TQuestion {
    std::string Site;
    TClock::time_point Asked;
    TClock::time_point Deadline;
    std::map<std::uint64_t, TAnswered> Waiters;
  };
  // How a question ends for its site and the window.
  enum class TEnd { Counted, Quiets, Uncounted };
  // What a closed question owes: its waiters to tell, and whether it expired.
  struct TClosed {
    std::string Origin;
    TOriginAnswer Answer;
    std::vector<TAnswered> Waiters;
    bool Expired;
  };
  // Closes origin's question with answer; the lock is held. What to tell
  // goes to closed (told with the lock released, by Tell).
  void CloseLocked(std::map<std::string, TQuestion>::iterator question, TOriginAnswer answer,
                   TClock::time_point now, bool expired, TEnd end, std::vector<TClosed>& closed);
  void ExpireDueLocked(TClock::time_point now, std::vector<TClosed>& closed);
  void Tell(std::vector<TClosed>& closed);
  bool QuietLocked(const std::string& site, TClock::time_point now);
  bool SiteAskedLocked(const std::string& site) const;
  // Whether the window has room for a question now; forgets older ones.
  bool RoomInWindowLocked(TClock::time_point now);
  void Close(const std::string& origin, TOriginAnswer answer, TEnd end);

  mutable std::mutex FLock;
  std::map<std::string, TQuestion> FOpen;
  std::map<std::uint64_t, std::string> FTickets;          // ticket -> origin, of every waiter
  std::map<std::string, TClock::time_point> FQuietUntil;  // site -> end of its quiet
  std::deque<TClock::time_point> FAskedAt;                // questions in the window
  bool FLimitTold = false;
  std::uint64_t FLastTicket = 0;
};

}  // namespace mervane
