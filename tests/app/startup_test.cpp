/*
 * Runs RunAgent against a fake channel and a fake desktop that write what happens to them into one
 * TChannelLog, so the tests can compare arguments, exit codes and the order of calls. The log is
 * held by reference and written even from the fakes' destructors, so it has to outlive both of
 * them. The last test drives TConsoleCommands alone, with a plain vector in place of a main
 * thread's queue.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/instance_channel.h"
#include "tests/app/settings_fixture.h"
#include "tests/support/test_main_thread.h"
#include "ui/common/console_commands.h"

namespace mervane {
namespace {

struct TChannelLog {
  bool First = true;
  bool Taken = true;  // whether the running copy takes a later start's text
  std::vector<std::pair<std::uint64_t, std::string>> HandedOver;
  std::vector<std::string> Calls;
};

struct TFakeChannel : IInstanceChannel {
  explicit TFakeChannel(TChannelLog& log) : Log(log) {}
  // RunAgent receives the channel in a unique_ptr, so this entry marks the moment the channel is
  // let go.
  ~TFakeChannel() override { Log.Calls.push_back("closed"); }
  bool OpenAsFirstCopy() override { return Log.First; }
  // The attempt is logged before the answer is chosen, so a refused text shows up in HandedOver
  // too; why is filled only on refusal.
  bool HandOver(std::uint64_t count, const std::string& text, std::string& why) override {
    Log.HandedOver.emplace_back(count, text);
    if (!Log.Taken) why = "работающая копия не приняла текст за 5 с";
    return Log.Taken;
  }
  void InstallReceiver(std::function<void(const std::string&)>) override {
    Log.Calls.push_back("receiver");
  }
  void Publish() override { Log.Calls.push_back("publish"); }
  TChannelLog& Log;
};

struct TNullViews : ITrayView, ISettingsView, IAboutView, IErrorView {
  void SetHint(const std::string&) override {}
  void ShowNotification(const std::string&, const std::string&) override {}
  bool Visible() const override { return false; }
  void BringToFront() override {}
  bool ShowModal(TSettingsValues&) override { return false; }
  void ShowModal() override {}
  bool ShowError(const std::string&) override { return false; }
};

// Runs the loop until Exit: the test's own main thread stands for the toolkit.
struct TFakeDesktop : IDesktop {
  explicit TFakeDesktop(TChannelLog& log) : Log(log) {}
  ~TFakeDesktop() override { Log.Calls.push_back("desktop gone"); }
  ITrayView& Tray() override { return Views; }
  ISettingsView& Settings() override { return Views; }
  IAboutView& About() override { return Views; }
  IErrorView& Errors() override { return Views; }
  void SetCommands(TAgentCommands commands) override { Commands = std::move(commands); }
  // Waits about 5 s at most (500 steps of 10 ms), then goes on with whatever state there is: a
  // server that never listens fails the expectations instead of hanging the test.
  void Run() override {
    Log.Calls.push_back("run");
    // The listener opens its port on its own thread; the state follows.
    for (int i = 0; i < 500 && !Commands.State().Server.starts_with("слушает"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Report) *Report = Commands.State();
    Commands.Exit();
  }
  void Terminate() override { Log.Calls.push_back("terminate"); }
  TNullViews Views;
  TAgentCommands Commands;
  // Points to the test's own variable because the desktop is already destroyed when RunAgent
  // returns; null skips the copy.
  TAgentState* Report = nullptr;
  TChannelLog& Log;
};

TEST(Startup, LaterCopyHandsItsArgumentOverAndEndsWithoutDesktop) {
  struct Case {
    std::vector<const char*> argv;
    bool taken;
    // The count leaves out the program's name: "mervane a b" gives 2, and with two arguments the
    // text is empty.
    std::vector<std::pair<std::uint64_t, std::string>> handedOver;
    int code;
    std::string error;
  } cases[] = {
      {{"mervane"}, false, {}, 0, ""},  // nothing to hand over
      {{"mervane", "Em-Marine 123,45678"}, true, {{1, "Em-Marine 123,45678"}}, 0, ""},
      {{"mervane", "a", "b"}, true, {{2, ""}}, 0, ""},
      {{"mervane", "lost"},
       false,
       {{1, "lost"}},
       HandOverFailedExitCode,
       "Мервейн: текст не передан: работающая копия не приняла текст за 5 с\n"},
  };
  for (const Case& c : cases) {
    TChannelLog log;
    log.First = false;
    log.Taken = c.taken;
    bool desktop = false;
    // Starts before RunAgent and is ended by GetCapturedStderr, so each case sees only its own
    // output.
    testing::internal::CaptureStderr();
    int code = RunAgent(static_cast<int>(c.argv.size()), c.argv.data(),
                        std::make_unique<TFakeChannel>(log), [&]() -> std::unique_ptr<IDesktop> {
                          desktop = true;
                          return nullptr;
                        });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(desktop);
    EXPECT_EQ(log.HandedOver, c.handedOver);
  }
}

TEST(Startup, FirstCopyPublishesAfterCreationAndClosesTheChannelBeforeTheDesktop) {
  // The settings have to be in place before RunAgent, which takes the address to listen on from
  // them.
  test::UseScratchSettingsLocation();
  test::CreateEmptySettingsKey();
  test::PutRawValue("websocket.ip", "127.0.0.1", test::TRawKind::String);
  test::PutRawValue("websocket.port", test::FreeLocalPort(), test::TRawKind::String);
  TChannelLog log;
  const char* argv[] = {"mervane"};
  TAgentState state;
  int code = RunAgent(1, argv, std::make_unique<TFakeChannel>(log), [&] {
    auto desktop = std::make_unique<TFakeDesktop>(log);
    desktop->Report = &state;
    return desktop;
  });
  EXPECT_EQ(code, 0);
  // The receiver must be installed before the channel is published, and the channel must be
  // destroyed while the desktop still exists.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"receiver", "publish", "run", "terminate",
                                                 "closed", "desktop gone"}));
  // What a desktop without a tray shows: the port really listened on and no
  // reader chosen.
  EXPECT_TRUE(state.Server.starts_with("слушает 127.0.0.1:")) << state.Server;
  EXPECT_NE(state.Server, "слушает 127.0.0.1:0");
  EXPECT_EQ(state.Reader, "порт не выбран");
}

TEST(ConsoleCommands, LinesRunCommandsOrAnswerAWaitingWindow) {
  std::vector<std::function<void()>> posted;
  std::vector<std::string> ran;
  auto console = std::make_shared<TConsoleCommands>(
      [&](std::function<void()> call) { posted.push_back(std::move(call)); },
      [&] {
        // The batch is moved out first, because a call may post another one and growing the vector
        // would invalidate the loop's iterators.
        auto calls = std::move(posted);
        posted.clear();
        for (auto& call : calls) call();
      });
  console->SetCommand("about", [&] { ran.push_back("about"); });
  console->SetCommand("settings", [&] {
    ran.push_back("settings");
    std::string line;
    while (console->ReadLine(line) && line != "ok") ran.push_back("answer " + line);
    console->FinishAnswers();
  });

  // The window's answers and a command typed right behind them arrive in one go.
  for (const char* line : {"websocket.port=1", "ok", "about"})
    posted.push_back([&console, line] { console->Feed(line); });
  // Feed runs the command, whose ReadLine finds no line yet and pumps the queue, which feeds all
  // three lines at once; "ok" ends the loop, so "about" has to wait for the next batch.
  console->Feed("settings");
  EXPECT_EQ(ran, (std::vector<std::string>{"settings", "answer websocket.port=1"}));
  auto rest = std::move(posted);
  for (auto& call : rest) call();
  EXPECT_EQ(ran, (std::vector<std::string>{"settings", "answer websocket.port=1", "about"}));

  // At the end of the input a waiting window gets no answer.
  console->FeedEnd();
  std::string line;
  EXPECT_FALSE(console->ReadLine(line));
}

}  // namespace
}  // namespace mervane
