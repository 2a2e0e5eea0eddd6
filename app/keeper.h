#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "threads/main_thread.h"

namespace mervane {

// Keeps something working that can fail and heal by itself (the card reader,
// the server's listening port): after a failure it is tried again every
// RetryInterval until it works, and the user is told once when it fails and
// once when it works again, never on every failed try.
//
// The owner does the trying: OnRetry makes one attempt, which ends (at once
// or later) in Works or Failed. The ticks come from the clock the keeper is
// given, so a test steps a fake one. Main thread only.
class TKeeper {
 public:
  // A USB reader comes back within seconds of being plugged in, and another
  // program lets go of a port as quickly; a try costs one failed open or bind.
  static constexpr std::chrono::milliseconds RetryInterval{2000};

  // Starts a timer that calls onTick every interval until it is destroyed.
  using TClock = std::function<std::unique_ptr<IMainThreadTimer>(std::chrono::milliseconds interval,
                                                                 std::function<void()> onTick)>;
  // How a failure is met.
  enum class TFailure {
    Heals,  // tried again every RetryInterval
    Lasts,  // only other settings mend it: not tried again
  };

  explicit TKeeper(TClock clock);
  TKeeper(const TKeeper&) = delete;
  TKeeper& operator=(const TKeeper&) = delete;

  // One more attempt.
  std::function<void()> OnRetry;
  // The first failure since it last worked (or since Restart), with its
  // error; not raised when the caller has told the user itself.
  std::function<void(const std::string& error)> OnFailed;
  // It works again after a failure the user was told of.
  std::function<void()> OnBack;

  // It works: the retries end.
  void Works();
  // It failed with error. told: the caller has told the user already.
  void Failed(const std::string& error, TFailure failure = TFailure::Heals, bool told = false);
  // From now on something else is kept (other settings): the retries for the
  // old one end, nothing is told, and its next failure is told again.
  void Restart();
  // For good (the program ends): no more tries and nothing more told.
  void Stop();
  // A hint that it may work now (a device arrived): tries at once when it
  // is being retried.
  void TryNow();

  bool Retrying() const { return FTimer != nullptr; }
  // Whether the last outcome was a failure, and its error.
  bool Failing() const { return FFailing; }
  const std::string& Error() const { return FError; }

 private:
  void Tick();

  TClock FClock;
  std::unique_ptr<IMainThreadTimer> FTimer;
  bool FFailing = false;
  bool FTold = false;  // the user knows of the current failure
  bool FStopped = false;
  std::string FError;
};

// The keeper's clock in the program: the main thread's timers.
TKeeper::TClock MainThreadClock();

}  // namespace mervane
