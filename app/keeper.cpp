/*
 * Turns reported outcomes into one retry timer and sparse notices: FTimer exists while a healing
 * failure is being retried, and FTold marks that OnBack is still owed.
 */
#include "app/keeper.h"

namespace mervane {

TKeeper::TKeeper(TClock clock) : FClock(std::move(clock)) {}

void TKeeper::Works() {
  FTimer.reset();
  FFailing = false;
  FError.clear();
  if (!FTold || FStopped) return;
  FTold = false;
  if (OnBack) OnBack();
}

void TKeeper::Failed(const std::string& error, TFailure failure, bool told) {
  if (FStopped) return;
  // A failed retry is quiet; one that shows the failure will not heal is news.
  const bool tell = !FTold || (failure == TFailure::Lasts && Retrying());
  FFailing = true;
  FError = error;
  // A running timer is kept, so a retry that fails inside its own tick neither shifts the interval
  // nor replaces the timer calling it.
  if (failure == TFailure::Lasts)
    FTimer.reset();
  else if (!FTimer)
    FTimer = FClock(RetryInterval, [this] { Tick(); });
  if (!tell) return;
  // Set even when the caller did the telling, so that a later Works still raises OnBack.
  FTold = true;
  if (!told && OnFailed) OnFailed(error);
}

void TKeeper::Restart() {
  FTimer.reset();
  FFailing = false;
  FTold = false;
  FError.clear();
}

void TKeeper::Stop() {
  FTimer.reset();
  FStopped = true;
}

void TKeeper::TryNow() {
  if (Retrying()) Tick();
}

void TKeeper::Tick() {
  if (!FStopped && OnRetry) OnRetry();
}

TKeeper::TClock MainThreadClock() {
  return [](std::chrono::milliseconds interval, std::function<void()> onTick) {
    return MainThread()->StartTimer(interval, std::move(onTick));
  };
}

}  // namespace mervane
