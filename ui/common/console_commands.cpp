/*
 * Turns lines of standard input into commands or into answers for a waiting ReadLine. The reader
 * thread only posts each line; Feed then decides on the main thread, where the command maps, the
 * answers and the wait count are used without a lock. While FWaiting is above zero, lines collect
 * in FAnswers, and FinishAnswers later returns the unused ones to Feed.
 */
#include "ui/common/console_commands.h"

#include <iostream>

#include "app/log.h"
#include "threads/os_thread.h"

namespace mervane {

TConsoleCommands::TConsoleCommands(TPost post, TPump pump)
    : FPost(std::move(post)), FPump(std::move(pump)) {}

void TConsoleCommands::SetCommand(const std::string& name, std::function<void()> command) {
  FCommands[name] = std::move(command);
}

void TConsoleCommands::SetArgumentCommand(
    const std::string& name, std::function<void(const std::string& argument)> command) {
  FArgumentCommands[name] = std::move(command);
}

void TConsoleCommands::ClearCommands() {
  FCommands.clear();
  FArgumentCommands.clear();
}

void TConsoleCommands::SetAgentCommands(const TAgentCommands& commands) {
  // Argument commands are dropped as well, so they have to be set after this call.
  ClearCommands();
  if (commands.Settings) SetCommand("settings", commands.Settings);
  if (commands.About) SetCommand("about", commands.About);
  if (commands.Exit) SetCommand("exit", commands.Exit);
}

void TConsoleCommands::Start() {
  std::weak_ptr<TConsoleCommands> weak = weak_from_this();
  TPost post = FPost;
  // Detached: a read of standard input cannot be interrupted, and the thread
  // touches nothing but the posting function once this object is gone.
  StartOsThread(
      [weak, post] {
        std::string line;
        while (std::getline(std::cin, line)) {
          // Input with CRLF line ends leaves a "\r" behind, and "exit\r" would match no command.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          post([weak, line] {
            if (auto self = weak.lock()) self->Feed(line);
          });
        }
        post([weak] {
          if (auto self = weak.lock()) self->FeedEnd();
        });
      },
      256 * 1024);
}

void TConsoleCommands::Feed(const std::string& line) {
  if (FWaiting > 0) {
    FAnswers.push_back(line);
    return;
  }
  if (line.empty()) return;
  auto command = FCommands.find(line);
  if (command == FCommands.end()) {
    // Reached only when the whole line is no plain command. For "open  a b" blank is 4, the name
    // looked up is "open", and the argument starts at the next non-blank, index 6: "a b". With
    // nothing after the blanks the argument is empty.
    const std::size_t blank = line.find(' ');
    auto withArgument = blank == std::string::npos ? FArgumentCommands.end()
                                                   : FArgumentCommands.find(line.substr(0, blank));
    if (withArgument != FArgumentCommands.end()) {
      auto call = withArgument->second;  // may change while it runs
      call(line.substr(line.find_first_not_of(' ', blank) == std::string::npos
                           ? line.size()
                           : line.find_first_not_of(' ', blank)));
      return;
    }
    std::string known;
    for (const auto& [name, call] : FCommands) known += " " + name;
    for (const auto& [name, call] : FArgumentCommands) known += " " + name + " <...>";
    WriteStandardError("Unknown command: " + line + " (known:" + known + ")\n");
    return;
  }
  std::function<void()> call = command->second;  // may change while it runs
  call();
}

void TConsoleCommands::FeedEnd() {
  FEnded = true;
  if (OnInputEnded) OnInputEnded();
}

void TConsoleCommands::FinishAnswers() {
  // An outer ReadLine is still waiting, so the collected lines remain its answers.
  if (FWaiting > 0) return;
  std::weak_ptr<TConsoleCommands> weak = weak_from_this();
  for (std::string& line : FAnswers)
    FPost([weak, line = std::move(line)] {
      if (auto self = weak.lock()) self->Feed(line);
    });
  FAnswers.clear();
}

bool TConsoleCommands::ReadLine(std::string& line) {
  // A count rather than a flag, because FPump may run a call that enters ReadLine again; the inner
  // return must not end the outer wait.
  ++FWaiting;
  while (FAnswers.empty() && !FEnded) FPump();
  --FWaiting;
  // Lines that arrived before the end of input are still handed out; false comes only once none is
  // left.
  if (FAnswers.empty()) return false;
  line = std::move(FAnswers.front());
  FAnswers.pop_front();
  return true;
}

}  // namespace mervane
