/*
 * Commands set on the desktop are kept here and passed on to the console, while calls reach the
 * main thread through a weak pointer, so one that comes after the thread has gone is dropped.
 */
#include "ui/common/desktop_base.h"

#include "threads/main_thread.h"
#include "ui/common/console_commands.h"

namespace mervane {

TDesktopBase::TDesktopBase(std::shared_ptr<IMainThread> main, std::function<void()> pump)
    : FMainThread(main),
      // The reader thread of standard input may outlive the desktop by a line.
      FConsole(std::make_shared<TConsoleCommands>(
          [weak = FMainThread](std::function<void()> call) {
            if (auto m = weak.lock()) m->Post(std::move(call));
          },
          std::move(pump))) {}

TDesktopBase::~TDesktopBase() {
  // FConsole is shared, so it may outlive this object.
  FConsole->ClearCommands();
}

void TDesktopBase::SetCommands(TAgentCommands commands) {
  FCommands = std::move(commands);
  FConsole->SetAgentCommands(FCommands);
}

void TDesktopBase::Post(std::function<void()> call) {
  if (auto main = FMainThread.lock()) main->Post(std::move(call));
}

void TDesktopBase::StartConsole() {
  FConsole->Start();
}

}  // namespace mervane
