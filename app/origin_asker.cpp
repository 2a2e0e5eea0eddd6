/*
 * Takes the origins that handshakes wait on to the user and turns the reply into stored settings,
 * new rules and an answer for the waiters. FQuestions calls back on a server's thread; the call is
 * posted to the main thread, where AskOrigin withdraws, refuses or queues the origin, and
 * ShowNextQuestion hands the front of the queue to the view. The reply reaches OriginAnswered,
 * which posts the next ShowNextQuestion when it is done. FShownQuestion is the gate between them:
 * while it is set, no other question is shown.
 */
#include "app/origin_asker.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/effective_settings.h"
#include "app/log.h"
#include "app/server_keeper.h"
#include "threads/main_thread.h"
#include "websocket/my_websocket_server.h"
#include "websocket/origin_list.h"
#include "websocket/origin_questions.h"

namespace mervane {

TOriginAsker::TOriginAsker(TEffectiveSettings& settings, IOriginQuestionView* view,
                           TKeeper::TClock clock)
    : FSettings(settings),
      FView(view),
      FClock(std::move(clock)),
      FQuestions(std::make_shared<TOriginQuestions>()) {
  // Set once: handshakes on the servers' threads raise them, so they touch
  // nothing of the asker there.
  FQuestions->OnNewQuestion = [this,
                               alive = std::weak_ptr<bool>(FAlive)](const std::string& origin) {
    // The posted call keeps its own copy of origin, as the reference may be gone by the time it
    // runs.
    PostIfAlive(alive, [this, origin] { AskOrigin(origin); });
  };
  FQuestions->OnQuestionExpired = [this,
                                   alive = std::weak_ptr<bool>(FAlive)](const std::string& origin) {
    PostIfAlive(alive, [this, origin] { OriginQuestionExpired(origin); });
  };
  // The log takes lines from any thread; nothing of the asker is touched.
  FQuestions->OnQuestionsLimited = [](const std::string& origin) {
    Log::Warning("Origin " + ShortOrigin(origin) +
                 " refused without a question: the user has been asked as often as an hour "
                 "allows; further pages that are not listed are refused so, unlogged, until then");
  };
}

// Covers the time while the members are destroyed: FAlive can still be locked then, so its value
// has to tell that the asker is going.
TOriginAsker::~TOriginAsker() {
  *FAlive = false;
}

void TOriginAsker::PostIfAlive(std::weak_ptr<bool> alive, std::function<void()> call) {
  MainThread()->Post([alive = std::move(alive), call = std::move(call)] {
    std::shared_ptr<bool> asker = alive.lock();
    if (asker && *asker) call();
  });
}

void TOriginAsker::Configure(TMyWebSocketServer& server) {
  server.OnAdmissionRefused = [](TTcpSocket& socket, const TAdmissionRequest& request,
                                 TAdmissionReason reason, const TPeerOwner& owner) {
    // Told once for all of them (OnQuestionsLimited): a flood of pages past
    // the hour's questions does not flood the log.
    if (reason == TAdmissionReason::TooManyQuestions) return;
    std::string text = "Client " +
                       EndpointText(socket.PeerAddress(), std::to_string(socket.PeerPort())) +
                       " refused: " + AdmissionReasonText(reason) + "; Origin " + request.Origin +
                       ", Host " + request.Host;
    if (!owner.Account.empty()) text += ", owner " + owner.Account;
    Log::Warning(text);
  };
  server.OnAskOrigin = AskThrough(FQuestions);
  // Both are given as they stand now; later changes go out through OnRulesChanged and
  // OnAskableChanged.
  server.SetAdmissionRules(FSettings.AdmissionRules());
  server.SetOriginsAskable(CanAsk());
}

void TOriginAsker::ApplyAdmissionRules() {
  if (OnRulesChanged) OnRulesChanged(FSettings.AdmissionRules());
}

void TOriginAsker::AskOrigin(const std::string& origin) {
  // Decided meanwhile (in the settings window): the waiters decide again.
  const TAdmissionRules rules = FSettings.AdmissionRules();
  if (FClosed || OriginSetHas(rules.Denied, origin) || OriginSetHas(rules.Origins, origin)) {
    FQuestions->Withdraw(origin);
    return;
  }
  const bool askable = CanAsk();
  if (OnAskableChanged) OnAskableChanged(askable);
  if (!askable) {
    Log::Warning("Origin " + ShortOrigin(origin) +
                 " is not in websocket.origins and nobody can be asked about it; refused");
    FQuestions->Answer(origin, TOriginAnswer::NobodyToAsk);
    return;
  }
  FQuestionLine.push_back(origin);
  // One timer serves all open questions. An expiry comes back as a posted call, so the reset in
  // OriginQuestionExpired does not destroy the timer inside its own tick.
  if (!FQuestionTimer)
    FQuestionTimer = FClock(std::chrono::seconds(1), [this] { FQuestions->ExpireDue(); });
  ShowNextQuestion();
}

void TOriginAsker::ShowNextQuestion() {
  if (FClosed || !FShownQuestion.empty()) return;
  if (FQuestionLine.empty()) {
    FQuestionTimer.reset();
    return;
  }
  // Set before Ask, because OriginAnswered compares with it and may run inside that call. FView
  // needs no null check: an origin gets into the line only after CanAsk found a view.
  FShownQuestion = FQuestionLine.front();
  FQuestionLine.pop_front();
  Log::Info("Asking the user whether pages of " + FShownQuestion + " may read the card codes");
  // A view may answer before Ask returns (a modal one does).
  FView->Ask(FShownQuestion, [this, alive = std::weak_ptr<bool>(FAlive),
                              origin = FShownQuestion](TOriginAnswer answer) {
    std::shared_ptr<bool> asker = alive.lock();
    if (asker && *asker) OriginAnswered(origin, answer);
  });
}

void TOriginAsker::OriginQuestionExpired(const std::string& origin) {
  Log::Info("Nobody answered the question about origin " + origin +
            " in time; its site is refused without asking for 10 minutes");
  // FShownQuestion stays set here; OriginAnswered is what clears it and moves the line on.
  if (origin == FShownQuestion) {
    if (FView) FView->Withdraw(origin);
  } else {
    std::erase(FQuestionLine, origin);
    if (FQuestionLine.empty() && FShownQuestion.empty()) FQuestionTimer.reset();
  }
}

void TOriginAsker::OriginAnswered(const std::string& origin, TOriginAnswer answer) {
  const bool allowed = answer == TOriginAnswer::Allowed;
  if (allowed || answer == TOriginAnswer::Refused) {
    // A failed save must not leave this method: the waiters would get no answer, and
    // FShownQuestion would stay set and block the line.
    try {
      FSettings.SaveOriginAnswer(origin, allowed);
    } catch (...) {
      if (OnError) OnError(std::current_exception());
    }
    ApplyAdmissionRules();
    Log::Info("Origin " + ShortOrigin(origin) + (allowed ? " allowed" : " refused") +
              " by the user");
  } else {
    Log::Info("The question about origin " + ShortOrigin(origin) + " was closed without an answer");
  }
  // After the rules: a waiter that wakes decides by the new lists.
  FQuestions->Answer(origin, answer);
  if (origin == FShownQuestion) {
    FShownQuestion.clear();
    // Not inside the view's own call: a modal view would nest its questions.
    PostIfAlive(FAlive, [this] { ShowNextQuestion(); });
  }
}

// From here AskOrigin withdraws what still arrives and a posted ShowNextQuestion returns at once.
// An answer that comes late is still stored and passed on, since OriginAnswered does not look at
// FClosed.
void TOriginAsker::Close() {
  FClosed = true;
  FQuestionTimer.reset();
}

}  // namespace mervane
