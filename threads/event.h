#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace mervane {

template <class Signature>
class TEvent;

// An event slot: a handler that one thread assigns and others may clear or
// raise at the same time. Assignment, clearing and raising are guarded, and a
// raise calls a copy of the handler outside the guard, so a handler may clear
// its own slot.
template <class... Args>
class TEvent<void(Args...)> {
 public:
  using THandler = std::function<void(Args...)>;

  TEvent() = default;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  TEvent& operator=(THandler handler) {
    std::lock_guard<std::mutex> guard(FLock);
    FHandler = std::move(handler);
    return *this;
  }

  explicit operator bool() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<bool>(FHandler);
  }

  THandler Get() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FHandler;
  }

  // Calls the handler when one is assigned.
  void operator()(Args... args) const {
    THandler handler = Get();
    if (handler) handler(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex FLock;
  THandler FHandler;
};

}  // namespace mervane

namespace mervane {

template <class Signature>
class TOneThreadEvent;

// An event slot that one thread alone assigns and raises (a connection's
// events, all on the main thread): no guard. A raise calls a copy of the
// handler, so a handler may clear its own slot.
template <class... Args>
class TOneThreadEvent<void(Args...)> {
 public:
  using THandler = std::function<void(Args...)>;

  TOneThreadEvent() = default;
  TOneThreadEvent(const TOneThreadEvent&) = delete;
  TOneThreadEvent& operator=(const TOneThreadEvent&) = delete;

  TOneThreadEvent& operator=(THandler handler) {
    FHandler = std::move(handler);
    return *this;
  }
  explicit operator bool() const { return static_cast<bool>(FHandler); }

  // Calls the handler when one is assigned.
  void operator()(Args... args) const {
    if (!FHandler) return;
    THandler handler = FHandler;
    handler(std::forward<Args>(args)...);
  }

 private:
  THandler FHandler;
};

}  // namespace mervane
