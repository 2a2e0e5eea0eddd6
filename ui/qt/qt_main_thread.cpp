/*
 * Hands functions to the thread that runs the Qt loop. RunOnMain wraps its function in a shared
 * call, queues it through Post and blocks in Wait until the call has run or its token is
 * destroyed. FReceiver is the context object of the queued calls; FLock guards it, and null means
 * Shutdown has happened.
 */
#include "ui/qt/qt_main_thread.h"

#include <QCoreApplication>
#include <QTimer>
#include <stdexcept>

#include "threads/main_thread_call.h"

namespace mervane {

namespace {

// When Qt drops the posted call unrun (the loop has gone), the last copy of
// the token going away wakes the waiter with an error.
struct TCallToken {
  std::shared_ptr<TMainThreadCall> Call;
  ~TCallToken() {
    Call->Finish(
        std::make_exception_ptr(std::runtime_error("the main thread's message loop has ended")));
  }
};

class TQtTimer : public IMainThreadTimer {
 public:
  TQtTimer(std::chrono::milliseconds interval, std::function<void()> onTimer) {
    FTimer.setInterval(interval);
    QObject::connect(&FTimer, &QTimer::timeout, std::move(onTimer));
    FTimer.start();
  }

 private:
  QTimer FTimer;
};

}  // namespace

TQtMainThread::TQtMainThread()
    : FOwner(std::this_thread::get_id()), FReceiver(std::make_unique<QObject>()) {}

TQtMainThread::~TQtMainThread() {
  Shutdown();
}

bool TQtMainThread::IsMainThread() const {
  return std::this_thread::get_id() == FOwner;
}

void TQtMainThread::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> guard(FLock);
  // Checked and used under one lock, so Shutdown cannot take the receiver in between.
  if (!FReceiver) return;
  QMetaObject::invokeMethod(FReceiver.get(), std::move(call), Qt::QueuedConnection);
}

std::unique_ptr<IMainThreadTimer> TQtMainThread::StartTimer(std::chrono::milliseconds interval,
                                                            std::function<void()> onTimer) {
  return std::make_unique<TQtTimer>(interval, std::move(onTimer));
}

void TQtMainThread::RunOnMain(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TMainThreadCall>(method);
  {
    // The block drops this local token before Wait; otherwise the waiter itself would keep a
    // discarded call's token alive and sleep forever.
    auto token = std::make_shared<TCallToken>();
    token->Call = call;
    Post([token] { token->Call->Run(); });
  }
  call->Wait();
}

void TQtMainThread::ProcessPendingEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

void TQtMainThread::Shutdown() {
  // Destroyed only after the lock is released, so a dropped functor's destructor may call Post. A
  // repeated Shutdown finds null here.
  std::unique_ptr<QObject> receiver;
  {
    std::lock_guard<std::mutex> guard(FLock);
    receiver = std::move(FReceiver);
  }
  // Deleting the receiver drops its queued calls, which wakes their waiters.
  receiver.reset();
}

}  // namespace mervane
