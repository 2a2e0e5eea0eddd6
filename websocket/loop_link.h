#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/socket_system.h"
#include "websocket/loop_message.h"

namespace mervane {

// What the connections of a server share with the one loop thread that
// serves them: its inbox, a way to wake it, and the way their events reach
// the main thread. Events raised on the loop are gathered during its turn and posted
// to the main thread in one go at the turn's end, so they keep their order
// and the loop never waits for the main thread.
class TLoopLink {
 public:
  TLoopLink();
  ~TLoopLink();
  TLoopLink(const TLoopLink&) = delete;
  TLoopLink& operator=(const TLoopLink&) = delete;

  // Makes the loop turn (work was handed to it, a stop); any thread. Only
  // the first call after a turn has begun writes to the wake-up descriptor.
  void Wake();
  // The loop, as its turn begins: wakes from now on are new.
  void TakeWake() { FWakePending.store(false); }
  socket_system::TSocketWaiter& Waiter() { return *FWaiter; }

  // Hands message to the loop and wakes it; any thread. Messages are taken
  // in the order they were handed.
  void Hand(TLoopMessage message);
  // The loop: moves what was handed so far into taken (emptied first).
  void TakeInbox(std::vector<TLoopMessage>& taken);

  // The loop's thread; set once as it starts.
  void SetLoopThread() { FLoopThread.store(std::this_thread::get_id()); }
  bool OnLoop() const { return FLoopThread.load() == std::this_thread::get_id(); }

  // Runs event on the main thread: gathered for the turn's end on the loop,
  // at once on the main thread itself, posted from any other thread. event
  // must not raise.
  void Deliver(std::function<void()> event);
  // The loop, at the end of a turn: posts what was gathered (one post for
  // as many turns as the main thread has not caught up with).
  void PostGathered();

 private:
  const std::unique_ptr<socket_system::TSocketWaiter> FWaiter;
  std::atomic<bool> FWakePending{false};
  // The one lock the loop shares with other threads.
  std::mutex FInboxLock;
  std::vector<TLoopMessage> FInbox;  // under FInboxLock
  std::atomic<std::thread::id> FLoopThread{};
  std::vector<std::function<void()>> FGathered;  // the loop only
  // Turns' events posted and not run yet. While one post is on its way to
  // the main thread, later turns add to it instead of waking the main thread
  // again; it runs them all, in order.
  struct TOutbox {
    std::mutex Lock;
    std::vector<std::function<void()>> Events;  // under Lock
  };
  const std::shared_ptr<TOutbox> FOutbox = std::make_shared<TOutbox>();
  void PostOutbox();
};

}  // namespace mervane
