#include "websocket/connection_loop.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>

#include "threads/os_thread.h"
#include "websocket/websocket_connection.h"

namespace mervane {

namespace sys = socket_system;

namespace {
using TClock = std::chrono::steady_clock;
// A wait the system refused (no memory for its list) is tried again after
// this pause instead of at once.
constexpr unsigned FailedWaitPauseMs = 50;

// The wait until at, in whole milliseconds rounded up (a wait that ends early
// would only turn once more for nothing); -1 for no deadline.
int MsUntil(TClock::time_point at, TClock::time_point now) {
  if (at == TClock::time_point::max()) return -1;
  if (at <= now) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now);
  return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}
}  // namespace

TConnectionLoop::TConnectionLoop() : FWaiter(std::make_shared<sys::TSocketWaiter>()) {}

TConnectionLoop::~TConnectionLoop() = default;

bool TConnectionLoop::Add(std::shared_ptr<TWebSocketCustomConnection>& connection) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FEnded || Terminated()) return false;
    FIncoming.push_back(std::move(connection));
  }
  FWaiter->Wake();
  return true;
}

void TConnectionLoop::Wake() {
  FWaiter->Wake();
}

void TConnectionLoop::Stop() {
  Terminate();
  FWaiter->Wake();
}

bool TConnectionLoop::Serve(TWebSocketCustomConnection& connection, unsigned found) {
  return connection.Serve(found);
}

void TConnectionLoop::End(std::shared_ptr<TWebSocketCustomConnection> connection,
                          std::exception_ptr failure) {
  TCustomConnection::EndHandedOver(std::move(connection), failure);
}

void TConnectionLoop::Execute() {
  TServed served;
  // Per served connection: what it waits for, and where its watch is.
  std::vector<TWebSocketCustomConnection::TInterest> interests;
  std::vector<std::size_t> watchOf;
  std::vector<sys::TSocketWaiter::TWatch> watches;
  constexpr std::size_t NoWatch = static_cast<std::size_t>(-1);

  while (!Terminated()) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (auto& connection : FIncoming) served.push_back(std::move(connection));
      FIncoming.clear();
    }
    TClock::time_point now = TClock::now();
    TClock::time_point next = TClock::time_point::max();
    bool ready = false;
    interests.assign(served.size(), {});
    watchOf.assign(served.size(), NoWatch);
    watches.clear();
    for (std::size_t i = 0; i < served.size(); ++i) {
      try {
        interests[i] = served[i]->Interest(now);
      } catch (...) {
        End(std::move(served[i]), std::current_exception());
        continue;
      }
      const auto& interest = interests[i];
      ready = ready || interest.Now;
      next = std::min(next, interest.Deadline);
      if (interest.Read || interest.Write) {
        watchOf[i] = watches.size();
        watches.push_back({served[i]->Socket->Socket(), interest.Read, interest.Write, 0});
      }
    }

    bool woken = false;
    if (FWaiter->WaitMany(watches, ready ? 0 : MsUntil(next, now), woken) != 0) {
      SleepMs(FailedWaitPauseMs);
      watches.clear();
    }

    now = TClock::now();
    for (std::size_t i = 0; i < served.size(); ++i) {
      if (!served[i]) continue;  // ended above
      const unsigned found = watchOf[i] < watches.size() ? watches[watchOf[i]].Found : 0;
      if (found == 0 && !interests[i].Now && interests[i].Deadline > now) continue;
      try {
        if (!Serve(*served[i], found)) End(std::move(served[i]), nullptr);
      } catch (...) {
        // A handler that raised on the main thread ends its own connection only.
        End(std::move(served[i]), std::current_exception());
      }
    }
    std::erase_if(served, [](const auto& connection) { return !connection; });
  }

  // Stopping: every connection still served or handed over ends now.
  {
    std::lock_guard<std::mutex> guard(FLock);
    FEnded = true;
    for (auto& connection : FIncoming) served.push_back(std::move(connection));
    FIncoming.clear();
  }
  for (auto& connection : served) {
    std::exception_ptr failure;
    try {
      connection->StopThread();
      connection->CloseSending();
    } catch (...) {
      failure = std::current_exception();
    }
    End(std::move(connection), failure);
  }
}

}  // namespace mervane
