#include "app/startup.h"

#include <iostream>

#include "app/app_texts.h"
#include "app/app_version.h"
#include "app/autorun.h"
#include "app/frm_main.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "app/log.h"
#include "threads/main_thread.h"

namespace mervane {

namespace {

// The agent as a window without a tray shows it, in the same words as the
// settings window: whether clients can connect and whether the reader is read.
TAgentState AgentState(const TFrmMain& frmMain) {
  return {frmMain.ServerStateText(), frmMain.ReaderStateText(), LogTroubleText()};
}

}  // namespace

int RunAgent(int argc, const char* const* argv, std::unique_ptr<IInstanceChannel> channel,
             const TDesktopFactory& createDesktop) {
  // Fixed for the life of the process; computed before anything else.
  AppVersion();
  AutorunSuffix();

  const std::uint64_t argumentCount = argc > 1 ? static_cast<std::uint64_t>(argc - 1) : 0;
  if (!channel->OpenAsFirstCopy()) {
    // A later start: hand the argument to the running copy and end, without
    // any toolkit or window. Whoever started it learns from the exit code
    // whether the text arrived.
    if (argumentCount == 0) return 0;
    std::string why;
    if (channel->HandOver(argumentCount, GetSingleParam(argc, argv), why)) return 0;
    std::cerr << HandOverFailedText(why) + "\n" << std::flush;
    return HandOverFailedExitCode;
  }

  std::unique_ptr<IDesktop> desktop = createDesktop();
  // Only the first copy writes the log: a later start has nothing to tell.
  // Its thread starts after the desktop, whose creation settles which thread
  // takes the stop signals; threads started later follow that.
  TLogSession log(LogFilePath());
  // A log that stops (or starts again) writing is told as the reader's
  // troubles are; its thread only posts, so nothing waits for the telling.
  auto desktopAlive = std::make_shared<bool>(true);
  SetLogTroubleHandler([&tray = desktop->Tray(),
                        alive = std::weak_ptr<bool>(desktopAlive)](const std::string& text) {
    MainThread()->Post([&tray, alive, text] {
      if (std::shared_ptr<bool> live = alive.lock(); live && *live)
        tray.ShowNotification(TFrmMain::ApplicationTitle, text);
    });
  });
  {
    TFrmMainParts parts;
    TFrmMain frmMain({desktop->Tray(), desktop->Settings(), desktop->About(), desktop->Errors(),
                      *desktop, desktop->Questions()},
                     parts, channel.get(), GetSingleParam(argc, argv));
    desktop->SetCommands({
        [&frmMain] { frmMain.RunCommand(&TFrmMain::ActSettingsExecute); },
        [&frmMain] { frmMain.RunCommand(&TFrmMain::ActAboutExecute); },
        [&frmMain] { frmMain.RunCommand(&TFrmMain::ActExitExecute); },
        [&frmMain] { return AgentState(frmMain); },
        [&frmMain] { frmMain.ReaderDeviceArrived(); },
    });
    // Makes this copy reachable as soon as its server runs.
    frmMain.FormCreate();
    if (!frmMain.Closed()) desktop->Run();
    // Nothing may reach the main window once it is gone: later starts find
    // nobody to hand over to, and the menu does nothing.
    channel.reset();
    desktop->SetCommands({});
  }
  SetLogTroubleHandler(nullptr);
  desktopAlive.reset();
  return 0;
}

}  // namespace mervane
