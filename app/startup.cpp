#include "app/startup.h"

#include "app/app_version.h"
#include "app/autorun.h"
#include "app/frm_main.h"
#include "app/instance_channel.h"

namespace mervane {

int RunAgent(int argc, const char* const* argv, std::unique_ptr<IInstanceChannel> channel,
             const TDesktopFactory& createDesktop) {
  // Fixed for the life of the process; computed before anything else.
  AppVersion();
  AutorunSuffix();

  const std::uint64_t argumentCount = argc > 1 ? static_cast<std::uint64_t>(argc - 1) : 0;
  if (!channel->OpenAsFirstCopy()) {
    // A later start: hand the argument to the running copy and end, without
    // any toolkit or window.
    if (argumentCount >= 1) channel->HandOver(argumentCount, GetSingleParam(argc, argv));
    return 0;
  }

  std::unique_ptr<IDesktop> desktop = createDesktop();
  {
    TFrmMain frmMain(
        {desktop->Tray(), desktop->Settings(), desktop->About(), desktop->Errors(), *desktop},
        channel.get(), GetSingleParam(argc, argv));
    desktop->SetCommands({
        [&frmMain] { frmMain.RunCommand(&TFrmMain::ActSettingsExecute); },
        [&frmMain] { frmMain.RunCommand(&TFrmMain::ActAboutExecute); },
        [&frmMain] { frmMain.RunCommand(&TFrmMain::ActExitExecute); },
        [&frmMain] { frmMain.ReaderDeviceArrived(); },
    });
    frmMain.FormCreate();
    if (!frmMain.Closed()) {
      channel->Publish();
      desktop->Run();
    }
    // Nothing may reach the main window once it is gone: later starts find
    // nobody to hand over to, and the menu does nothing.
    channel.reset();
    desktop->SetCommands({});
  }
  return 0;
}

}  // namespace mervane
