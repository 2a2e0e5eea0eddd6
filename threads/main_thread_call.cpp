#include "threads/main_thread_call.h"

namespace mervane {

void TMainThreadCall::Run() {
  std::exception_ptr error;
  try {
    FMethod();
  } catch (...) {
    error = std::current_exception();
  }
  Finish(std::move(error));
}

void TMainThreadCall::Finish(std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFinished) return;
  FError = std::move(error);
  FFinished = true;
  FDone.notify_all();
}

void TMainThreadCall::Wait() {
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [&] { return FFinished; });
    // Take the only reference: the exception object then lives and dies on
    // the waiting thread, whoever frees the call record.
    error = std::move(FError);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace mervane
