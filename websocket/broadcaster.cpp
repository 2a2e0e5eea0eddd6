/*
 * Passes posted frames to a send callback on a thread of its own. Post queues a frame under the
 * lock and wakes Run, which takes one frame at a time and sends it with the lock released, so
 * posting never waits for a send. Stop empties the queue and sets the flag that ends Run.
 */
#include "websocket/broadcaster.h"

#include "threads/os_thread.h"
#include "threads/worker_thread.h"

namespace mervane {

std::shared_ptr<TBroadcaster> TBroadcaster::Start(TSend send) {
  std::shared_ptr<TBroadcaster> broadcaster(new TBroadcaster(std::move(send)));
  // The thread keeps the state alive; the owner only stops it.
  StartOsThread([broadcaster] { broadcaster->Run(); }, TWorkerThread::StackSize);
  return broadcaster;
}

void TBroadcaster::Post(std::shared_ptr<const TEncodedFrame> frame) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopped) return;
    FFrames.push_back(std::move(frame));
  }
  FCond.notify_one();
}

std::size_t TBroadcaster::Pending() {
  std::lock_guard<std::mutex> guard(FLock);
  return FFrames.size() + FInHand;
}

void TBroadcaster::Stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopped = true;
    FFrames.clear();
  }
  FCond.notify_one();
}

void TBroadcaster::Run() {
  for (;;) {
    std::shared_ptr<const TEncodedFrame> frame;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FCond.wait(lock, [&] { return FStopped || !FFrames.empty(); });
      if (FStopped) return;
      frame = std::move(FFrames.front());
      FFrames.pop_front();
      // Set under the same lock that takes the frame off the queue, so Pending never misses the
      // one being sent.
      FInHand = 1;
    }
    try {
      FSend(frame);
    } catch (...) {
      // A written-event handler that raised: the frame has gone out anyway.
    }
    std::lock_guard<std::mutex> guard(FLock);
    FInHand = 0;
  }
}

}  // namespace mervane
