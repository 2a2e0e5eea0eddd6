#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "websocket/frame_codec.h"

namespace mervane {

// The thread that hands broadcast frames to the connections, so that the
// thread calling BroadcastText (the main thread, which also serves the tray
// and the reader) only encodes the frame and posts it: a thousand sends, even
// non-blocking ones, cost the system far more than that. Frames go out in the
// order they were posted. The thread sleeps while there is nothing to send.
class TBroadcaster {
 public:
  using TSend = std::function<void(const std::shared_ptr<const TEncodedFrame>& frame)>;

  // Starts the thread; send runs on it for every posted frame. Throws when the
  // system cannot start a thread.
  static std::shared_ptr<TBroadcaster> Start(TSend send);

  // Any thread; nothing once stopped.
  void Post(std::shared_ptr<const TEncodedFrame> frame);
  // Frames posted and not yet handed out completely.
  std::size_t Pending();
  // Ends the thread after the frame in hand; later posts are dropped.
  void Stop();

 private:
  explicit TBroadcaster(TSend send) : FSend(std::move(send)) {}
  void Run();

  const TSend FSend;
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<std::shared_ptr<const TEncodedFrame>> FFrames;
  std::size_t FInHand = 0;
  bool FStopped = false;
};

}  // namespace mervane
