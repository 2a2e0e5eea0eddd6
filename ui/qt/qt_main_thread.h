#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "threads/main_thread.h"

namespace mervane {

// The main thread of a Qt run: calls from worker threads are posted to the Qt
// event loop, and the caller waits until the loop has run them; an exception
// raised there is rethrown to the caller. Once Shutdown has run, calls still
// queued or posted later fail in the waiting thread instead of hanging it.
class TQtMainThread : public IMainThread {
 public:
  // Create on the main thread, with the QApplication existing.
  TQtMainThread();
  ~TQtMainThread() override;

  void RunOnMain(const std::function<void()>& method) override;
  void ProcessPendingEvents() override;
  bool IsMainThread() const override;

  // Dropped after Shutdown.
  void Post(std::function<void()> call) override;
  std::unique_ptr<IMainThreadTimer> StartTimer(std::chrono::milliseconds interval,
                                               std::function<void()> onTimer) override;
  // Main thread, before the QApplication goes away.
  void Shutdown();

 private:
  const std::thread::id FOwner;
  std::mutex FLock;
  std::unique_ptr<QObject> FReceiver;
};

}  // namespace mervane
