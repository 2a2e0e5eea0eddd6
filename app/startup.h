#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/views.h"

namespace mervane {

class IInstanceChannel;

// What a desktop without a tray shows of the running agent in its window.
struct TAgentState {
  std::string Server;  // where clients connect, or why nobody can
  std::string Reader;  // the card reader's state
  std::string Log;     // why the log is not written; empty while it is
};

// The commands of the tray menu (and of whatever else stands for it: signals,
// a console). Each reports its own errors; the desktop only calls them.
struct TAgentCommands {
  std::function<void()> Settings;
  std::function<void()> About;
  std::function<void()> Exit;
  // Asks the running agent for its state; main thread.
  std::function<TAgentState()> State;
  // A device was plugged in (Windows' WM_DEVICECHANGE arrival).
  std::function<void()> DeviceArrived;
};

// The toolkit's side of a first copy: the application object with its message
// loop and the views of the three windows. Created only in a first copy; its
// creation initialises the toolkit and installs the main-thread dispatcher.
class IDesktop : public IApplication {
 public:
  virtual ITrayView& Tray() = 0;
  virtual ISettingsView& Settings() = 0;
  virtual IAboutView& About() = 0;
  virtual IErrorView& Errors() = 0;
  // Where the question whether a page may connect is put; null: nowhere.
  virtual IOriginQuestionView* Questions() { return nullptr; }
  // Called once before Run; the tray menu runs these.
  virtual void SetCommands(TAgentCommands commands) = 0;
  // Runs the message loop until Terminate (also when Terminate came first).
  virtual void Run() = 0;
};

using TDesktopFactory = std::function<std::unique_ptr<IDesktop>()>;

// A later start whose text did not reach the running copy ends with this.
inline constexpr int HandOverFailedExitCode = 2;

// The start of every copy of the program. A later copy hands its argument to
// the running one and ends: with 0 once the running copy took the text (or
// there was none), else with HandOverFailedExitCode and one line on standard
// error saying why. The first copy creates its desktop and main window,
// becomes reachable and runs until Exit. Answers the exit code.
// The channel is closed before the main window and the desktop go away.
int RunAgent(int argc, const char* const* argv, std::unique_ptr<IInstanceChannel> channel,
             const TDesktopFactory& createDesktop);

}  // namespace mervane
