/*
 * Checks how a later start of the program passes its text to the copy already running, through a
 * socket in the user's runtime folder. The running copy calls OpenAsFirstCopy, InstallReceiver and
 * Publish in that order; the later one calls HandOver, which blocks until it is answered or gives
 * up. The receiver runs on the main thread, so a test playing both copies puts the sender on a
 * second thread and pumps the main one meanwhile. GetSingleParam is checked at the end.
 */
#include "app/instance_channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/test_main_thread.h"

namespace mervane {
namespace {

// Each test gets its own runtime folder, so the copies it starts meet only
// each other.
class InstanceChannel : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/mervane-channel-XXXXXX";
    FRuntime = mkdtemp(pattern);
    setenv("XDG_RUNTIME_DIR", FRuntime.c_str(), 1);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + FRuntime + "'";
    (void)system(command.c_str());
  }
  std::string Folder() const { return FRuntime + "/mervane"; }

  // Hands text over from another thread while this one runs main-thread calls.
  bool HandOverPumping(std::uint64_t count, const std::string& text) {
    // Atomic because the main thread polls it while the sender runs; the answer and the reason are
    // plain and are read only after the join.
    std::atomic<bool> done{false};
    bool answered = false;
    std::string why;
    std::thread second([&] {
      answered = CreateInstanceChannel()->HandOver(count, text, why);
      done = true;
    });
    // Pump before joining: a join first would hold the main thread, the receiver could not run and
    // the hand-over would time out.
    bool finished = test::PumpUntil([&] { return done.load(); });
    second.join();
    EXPECT_TRUE(answered) << why;
    return finished && answered;
  }

  std::string FRuntime;
};

TEST_F(InstanceChannel, FirstCopyWinsAndReceivesLaterCopiesTexts) {
  auto first = CreateInstanceChannel();
  ASSERT_TRUE(first->OpenAsFirstCopy());
  std::vector<std::string> received;
  first->InstallReceiver([&](const std::string& text) {
    EXPECT_TRUE(test::TestMainThread()->IsMainThread());
    received.push_back(text);
  });
  first->Publish();

  EXPECT_FALSE(CreateInstanceChannel()->OpenAsFirstCopy());
  EXPECT_TRUE(HandOverPumping(1, "Em-Marine 123,45678 \"quoted\" text"));
  // An empty text still counts as a message, so the receiver is called for it and three texts
  // arrive in all.
  EXPECT_TRUE(HandOverPumping(2, ""));
  // A stream socket may deliver this in pieces; it has to arrive whole, as one text.
  std::string big(100000, 'x');
  EXPECT_TRUE(HandOverPumping(1, big));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], "Em-Marine 123,45678 \"quoted\" text");
  EXPECT_EQ(received[1], "");
  EXPECT_EQ(received[2], big);

  // Only this user can reach the endpoint.
  struct stat st {};
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((Folder() + "/instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceChannel, HandOverDuringStartUpWaitsUntilPublished) {
  auto first = CreateInstanceChannel();
  ASSERT_TRUE(first->OpenAsFirstCopy());
  std::string received;
  first->InstallReceiver([&](const std::string& text) { received = text; });

  std::atomic<bool> done{false};
  bool answered = false;
  std::string why;
  std::thread second([&] {
    answered = CreateInstanceChannel()->HandOver(1, "early", why);
    done = true;
  });
  // The condition never holds, so this pumps for the full 200 ms, giving the sender time to finish
  // wrongly before Publish.
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  first->Publish();
  EXPECT_TRUE(test::PumpUntil([&] { return done.load(); }));
  second.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(received, "early");
}

TEST_F(InstanceChannel, EndedOrCrashedFirstCopyNeverBlocksTheNextStart) {
  {
    auto first = CreateInstanceChannel();
    ASSERT_TRUE(first->OpenAsFirstCopy());
    first->Publish();
  }
  // Nobody runs: a later start is a first copy, and nothing answers a hand-over.
  std::string why;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(CreateInstanceChannel()->HandOver(1, "lost", why));
  // Two seconds is below the five a sender grants a running copy, so waiting out that limit would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
      << "not waited for";
  EXPECT_FALSE(why.empty());

  // A crashed copy leaves its socket file behind (and the kernel drops its lock).
  ASSERT_EQ(mkdir(Folder().c_str(), 0700) == 0 || errno == EEXIST, true);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = Folder() + "/instance.sock";
  // Fits: the path is 49 characters plus the terminator, and sun_path holds 108 bytes on Linux.
  std::strcpy(address.sun_path, path.c_str());
  // bind fails on a path that already exists. Closing the socket does not remove its file, which
  // is what leaves the stale one.
  unlink(path.c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);

  auto next = CreateInstanceChannel();
  ASSERT_TRUE(next->OpenAsFirstCopy());
  std::string received;
  next->InstallReceiver([&](const std::string& text) { received = text; });
  next->Publish();
  EXPECT_TRUE(HandOverPumping(1, "after crash"));
  EXPECT_EQ(received, "after crash");
}

TEST_F(InstanceChannel, ARunningCopyThatDoesNotTakeTheTextInTimeNeverSendsIt) {
  auto first = CreateInstanceChannel();
  ASSERT_TRUE(first->OpenAsFirstCopy());
  std::vector<std::string> received;
  first->InstallReceiver([&](const std::string& text) { received.push_back(text); });
  first->Publish();

  // The main thread is held (nothing is pumped) past the later start's patience.
  std::string why;
  auto started = std::chrono::steady_clock::now();
  // Called on the main thread itself, so the receiver has no chance to run until this returns.
  EXPECT_FALSE(CreateInstanceChannel()->HandOver(1, "given up", why));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(IInstanceChannel::HandOverTakeMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(IInstanceChannel::HandOverTakeMs + 3000));
  EXPECT_EQ(why, "работающая копия не приняла текст за 5 с");
  // Once the main thread runs again, the text the sender gave up on is not sent.
  test::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(HandOverPumping(1, "next"));
  EXPECT_EQ(received, std::vector<std::string>{"next"});
}

TEST(SingleParam, OnlyExactlyOneArgumentCounts) {
  const char* none[] = {"mervane"};
  const char* one[] = {"mervane", "a b"};
  const char* two[] = {"mervane", "a", "b"};
  // The count includes the program's name, so 2 means one argument; none or several give an empty
  // text.
  EXPECT_EQ(GetSingleParam(1, none), "");
  EXPECT_EQ(GetSingleParam(2, one), "a b");
  EXPECT_EQ(GetSingleParam(3, two), "");
}

}  // namespace
}  // namespace mervane
