// The loop's door to the main thread: events of several turns that the main
// thread has not caught up with ride on one post, in the order they were raised.
#include "websocket/loop_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "threads/main_thread.h"

namespace mervane {
namespace {

// A main thread that only keeps what is posted, run when the test says.
class TKeptPosts : public IMainThread {
 public:
  void RunOnMain(const std::function<void()>& method) override { method(); }
  void Post(std::function<void()> method) override { Posted.push_back(std::move(method)); }
  std::unique_ptr<IMainThreadTimer> StartTimer(std::chrono::milliseconds,
                                               std::function<void()>) override {
    return nullptr;
  }
  void ProcessPendingEvents() override {}
  bool IsMainThread() const override { return false; }
  std::vector<std::function<void()>> Posted;
};

TEST(LoopLink, TurnsTheMainThreadHasNotCaughtUpWithShareOnePostInOrder) {
  const std::shared_ptr<IMainThread> saved = MainThread();
  auto main = std::make_shared<TKeptPosts>();
  InstallMainThread(main);
  std::string ran;
  {
    TLoopLink link;
    link.SetLoopThread();
    auto turn = [&](const std::string& events) {
      for (char event : events) link.Deliver([&ran, event] { ran += event; });
      link.PostGathered();
    };
    turn("ab");
    turn("");
    turn("c");
    ASSERT_EQ(main->Posted.size(), 1u);
    EXPECT_EQ(ran, "");
    main->Posted[0]();
    EXPECT_EQ(ran, "abc");
    // Caught up: the next turn's events need a post of their own.
    turn("d");
    ASSERT_EQ(main->Posted.size(), 2u);
    main->Posted[1]();
    EXPECT_EQ(ran, "abcd");
    // A post run again (or late) finds nothing more to run.
    main->Posted[0]();
    EXPECT_EQ(ran, "abcd");
  }
  InstallMainThread(saved);
}

}  // namespace
}  // namespace mervane
