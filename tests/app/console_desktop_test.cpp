#include "ui/console/console_desktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/effective_settings.h"
#include "app/log.h"
#include "tests/support/test_main_thread.h"
#include "threads/main_thread.h"
#include "ui/common/console_commands.h"
#include "websocket/origin_list.h"

namespace mervane {
namespace {

// The desktop of a run without windows, its standard input fed by the test.
class TFedDesktop : public TConsoleDesktop {
 public:
  using TConsoleDesktop::Console;
};

class ConsoleDesktop : public testing::Test {
 protected:
  void TearDown() override {
    // The desktop installed its own main thread and mirrored the log.
    InstallMainThread(test::TestMainThread());
    SetLogMirror(false);
  }
  // The settings dialogue answered by lines, as typed after "settings".
  bool ShowSettings(TSettingsValues& values, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
      Desktop.Post([this, line] { Desktop.Console().Feed(line); });
    return Desktop.Settings().ShowModal(values);
  }

  TFedDesktop Desktop;
};

TEST_F(ConsoleDesktop, TheSettingsDialogueTakesWhatAWindowWouldAndRefusesTheRest) {
  TSettingsValues shown;
  TEffectiveSettings().Show(shown);
  shown.SetByAdmin = {"websocket.origins"};
  TSettingsValues values = shown;
  ASSERT_TRUE(ShowSettings(values, {"autorun=1", "websocket.port=9000",
                                    "websocket.ip=хост с пробелом",  // no address: refused
                                    "comport.parity=even",           // as the list spells it
                                    "comport.baudrate=12345",        // not in the list: refused
                                    "reader3.device=COM7",           // adds the reader
                                    "websocket.origins=*",           // the administrator's
                                    "no such line", "ok"}));
  EXPECT_TRUE(values.Autorun);
  EXPECT_EQ(values.WebSocketPort, "9000");
  EXPECT_EQ(values.WebSocketIP, "127.0.0.1");
  EXPECT_EQ(values.Readers[0].Parity, "Even");
  EXPECT_EQ(values.Readers[0].BaudRate, "9600");
  ASSERT_EQ(values.Readers.size(), 2u);
  EXPECT_EQ(values.Readers[1].Slot, 2u);
  EXPECT_EQ(values.Readers[1].Device, "COM7");
  EXPECT_EQ(values.Readers[1].Kind, "text") << "the others at their defaults";
  EXPECT_EQ(values.WebSocketOrigins, "");
  EXPECT_FALSE(Desktop.Settings().Visible());

  // Cancel gives nothing back, and neither does input that ends unanswered.
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{"websocket.port=1", "cancel"}, {"websocket.port=1"}}) {
    TSettingsValues untouched = shown;
    if (lines.size() == 1) Desktop.Post([this] { Desktop.Console().FeedEnd(); });
    EXPECT_FALSE(ShowSettings(untouched, lines));
    EXPECT_EQ(untouched.WebSocketPort, "8072");
  }
}

TEST_F(ConsoleDesktop, AQuestionIsAnsweredByItsOriginAsWrittenOrAsTyped) {
  IOriginQuestionView& questions = *Desktop.Questions();
  std::vector<TOriginAnswer> answers;
  const auto answered = [&](TOriginAnswer answer) { answers.push_back(answer); };
  ASSERT_TRUE(questions.CanAsk());
  questions.Ask(NormalizeOrigin("https://a.example"), answered);
  questions.Ask(NormalizeOrigin("https://b.example:8443"), answered);
  questions.Ask(NormalizeOrigin("https://c.example"), answered);
  Desktop.Console().Feed("deny https://other.example");  // none open: nothing answered
  Desktop.Console().Feed("allow https://a.example:443");
  Desktop.Console().Feed("deny https://b.example:8443");
  questions.Withdraw(NormalizeOrigin("https://b.example:8443"));  // answered already
  questions.Withdraw(NormalizeOrigin("https://c.example"));
  EXPECT_EQ(answers, (std::vector<TOriginAnswer>{TOriginAnswer::Allowed, TOriginAnswer::Refused,
                                                 TOriginAnswer::NoAnswer}));

  // Once standard input ends, nobody can answer: what is open is closed.
  questions.Ask(NormalizeOrigin("https://d.example"), answered);
  Desktop.Console().FeedEnd();
  EXPECT_FALSE(questions.CanAsk());
  EXPECT_EQ(answers.back(), TOriginAnswer::NoAnswer);
  EXPECT_EQ(answers.size(), 4u);
  EXPECT_FALSE(Desktop.Errors().ShowError("Сбой")) << "the program goes on";
}

}  // namespace
}  // namespace mervane
