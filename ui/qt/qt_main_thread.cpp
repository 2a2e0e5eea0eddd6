#include "ui/qt/qt_main_thread.h"

#include <QCoreApplication>
#include <condition_variable>
#include <exception>
#include <stdexcept>

namespace mervane {

namespace {

// One blocking call. When Qt drops the posted call unrun (the loop has
// gone), the last copy of the token going away wakes the waiter with an error.
struct TPendingCall {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;

  void Finish(std::exception_ptr error) {
    std::lock_guard<std::mutex> guard(Lock);
    if (Finished) return;
    Error = error;
    Finished = true;
    Done.notify_all();
  }
};

struct TCallToken {
  std::shared_ptr<TPendingCall> Pending;
  ~TCallToken() {
    Pending->Finish(
        std::make_exception_ptr(std::runtime_error("the main thread's message loop has ended")));
  }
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
  if (!FReceiver) return;
  QMetaObject::invokeMethod(FReceiver.get(), std::move(call), Qt::QueuedConnection);
}

void TQtMainThread::RunOnMain(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto pending = std::make_shared<TPendingCall>();
  {
    auto token = std::make_shared<TCallToken>();
    token->Pending = pending;
    Post([token, &method] {
      try {
        method();
        token->Pending->Finish(nullptr);
      } catch (...) {
        token->Pending->Finish(std::current_exception());
      }
    });
  }
  std::unique_lock<std::mutex> lock(pending->Lock);
  pending->Done.wait(lock, [&] { return pending->Finished; });
  if (pending->Error) std::rethrow_exception(pending->Error);
}

void TQtMainThread::ProcessPendingEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

void TQtMainThread::Shutdown() {
  std::unique_ptr<QObject> receiver;
  {
    std::lock_guard<std::mutex> guard(FLock);
    receiver = std::move(FReceiver);
  }
  // Deleting the receiver drops its queued calls, which wakes their waiters.
  receiver.reset();
}

}  // namespace mervane
