#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/startup.h"

namespace mervane {

// The tray menu's commands read from standard input, one per line
// ("settings", "about", "exit"), for runs without a tray and for scripts that
// drive the program. While a console window waits for its answer, the lines
// go to it instead. Everything but the reader thread runs on the main thread.
class TConsoleCommands : public std::enable_shared_from_this<TConsoleCommands> {
 public:
  // Queues a call on the main thread without waiting for it.
  using TPost = std::function<void(std::function<void()>)>;
  // Runs main-thread calls for a short while (a nested loop's turn).
  using TPump = std::function<void()>;

  TConsoleCommands(TPost post, TPump pump);

  void SetCommand(const std::string& name, std::function<void()> command);
  // A command with an argument: "name <argument>" (the rest of the line).
  void SetArgumentCommand(const std::string& name,
                          std::function<void(const std::string& argument)> command);
  // Runs once standard input has ended; main thread.
  std::function<void()> OnInputEnded;
  // Standard input has ended: nobody can type an answer any more.
  bool InputEnded() const { return FEnded; }
  void ClearCommands();
  // Replaces every command with the tray menu's: "settings", "about", "exit"
  // (those that are set).
  void SetAgentCommands(const TAgentCommands& commands);
  // Starts reading standard input.
  void Start();

  // A console window's answer: the next line, running main-thread calls while
  // waiting. False at the end of the input.
  bool ReadLine(std::string& line);

  // A console window is done: lines that came after its answer are commands.
  void FinishAnswers();

  // Ends every wait of ReadLine (the program is ending).
  void CancelWaits() { FEnded = true; }

  // Hands one line (or the end of input) over as the reader does; for tests.
  void Feed(const std::string& line);
  void FeedEnd();

 private:
  TPost FPost;
  TPump FPump;
  std::map<std::string, std::function<void()>> FCommands;
  std::map<std::string, std::function<void(const std::string&)>> FArgumentCommands;
  int FWaiting = 0;
  std::deque<std::string> FAnswers;
  bool FEnded = false;
};

}  // namespace mervane
