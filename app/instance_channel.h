#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mervane {

// The rendezvous between copies of the program in one log-on: the named
// mapping + WM_COPYDATA on Windows, a per-user socket on Linux. The first copy
// wins; a later copy hands over its argument count and text and ends.
class IInstanceChannel {
 public:
  // A copy that is starting needs a few seconds before it listens; one whose
  // main thread is held longer than HandOverTakeMs would only keep the later
  // start (and whoever waits for it) hanging.
  static constexpr int HandOverReachMs = 10000;
  static constexpr int HandOverTakeMs = 5000;

  virtual ~IInstanceChannel() = default;

  // Creates or opens the rendezvous; true when this copy is the first one.
  // A copy that cannot create it runs as a first copy that nobody can reach.
  virtual bool OpenAsFirstCopy() = 0;

  // Second copy: sends argument count and text to the running copy and waits
  // until it has handled them: up to HandOverReachMs for the running copy to
  // become reachable (it may still be starting), then up to HandOverTakeMs
  // for it to take the text. True once it took the text; else why (in the
  // user's words) says what went wrong, and the text is lost.
  virtual bool HandOver(std::uint64_t argumentCount, const std::string& text, std::string& why) = 0;

  // First copy, during main-window creation: received texts go to receiver,
  // on the main thread; the sender's answer is 1.
  virtual void InstallReceiver(std::function<void(const std::string& text)> receiver) = 0;

  // First copy, once its windows exist: makes it reachable for later copies.
  virtual void Publish() = 0;
};

std::unique_ptr<IInstanceChannel> CreateInstanceChannel();

// The single command-line argument when exactly one was given, else empty.
std::string GetSingleParam(int argc, const char* const* argv);

}  // namespace mervane
