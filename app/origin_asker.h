#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/keeper.h"
#include "app/views.h"
#include "websocket/admission.h"

namespace mervane {

class IMainThreadTimer;
class TEffectiveSettings;
class TMyWebSocketServer;
class TOriginQuestions;

// Who may connect, and the questions put to the user about the pages that are
// not listed yet. Handshakes wait on Questions() from the server's threads;
// the questions reach the user one at a time through the view, those behind
// it wait in line, and while any is open a timer ends those whose time is up.
// Who may connect is the settings' to say (TEffectiveSettings::AdmissionRules),
// and an answer is stored through them in the user's lists. Main thread only,
// but for Questions().
class TOriginAsker {
 public:
  // settings must outlive the asker; view may be null (nobody can be asked);
  // clock drives the expiry timer.
  TOriginAsker(TEffectiveSettings& settings, IOriginQuestionView* view, TKeeper::TClock clock);
  ~TOriginAsker();
  TOriginAsker(const TOriginAsker&) = delete;
  TOriginAsker& operator=(const TOriginAsker&) = delete;

  // The rules changed (an answer was stored, or the settings were): the
  // server is to decide by these from now on.
  std::function<void(const TAdmissionRules& rules)> OnRulesChanged;
  // Whether somebody can be asked changed, as found when a question came.
  std::function<void(bool askable)> OnAskableChanged;
  // An answer could not be stored (it still holds for this run).
  std::function<void(std::exception_ptr error)> OnError;

  // What the handshakes wait on; shared with the servers' threads.
  const std::shared_ptr<TOriginQuestions>& Questions() const { return FQuestions; }
  // Gives a new server the rules, the way to ask and a log line for each
  // client it refuses.
  void Configure(TMyWebSocketServer& server);

  // Raises OnRulesChanged with the rules as the settings now say.
  void ApplyAdmissionRules();
  bool CanAsk() const { return FView && FView->CanAsk(); }

  // The user's answer about origin: remembered, then given to every
  // handshake waiting on it, and the next question in line is shown.
  void OriginAnswered(const std::string& origin, TOriginAnswer answer);
  // The program ends: nothing more is shown, and the timer stops.
  void Close();

 private:
  // A handshake waits on origin's question: puts it in line for the user, or
  // answers at once when nobody can or the settings decide it now.
  void AskOrigin(const std::string& origin);
  // Puts the next question in line to the user when none is shown.
  void ShowNextQuestion();
  // origin's question ran out of time: taken back, or taken out of the line.
  void OriginQuestionExpired(const std::string& origin);
  // Runs call on the main thread later, unless the asker is gone by then.
  static void PostIfAlive(std::weak_ptr<bool> alive, std::function<void()> call);

  TEffectiveSettings& FSettings;
  IOriginQuestionView* FView;
  TKeeper::TClock FClock;
  bool FClosed = false;
  // Posted calls check it: the asker may be gone when they run.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  std::shared_ptr<TOriginQuestions> FQuestions;
  // One question at a time: the one shown ("" none) and those waiting for
  // it (FQuestions bounds how many); while any is open, a timer ends those
  // whose time is up.
  std::string FShownQuestion;
  std::deque<std::string> FQuestionLine;
  std::unique_ptr<IMainThreadTimer> FQuestionTimer;
};

}  // namespace mervane
