#include "app/startup.h"

#include "app/app_version.h"
#include "app/autorun.h"
#include "app/frm_main.h"
#include "app/frm_main_parts.h"
#include "app/instance_channel.h"
#include "app/log.h"
#include "websocket/my_websocket_server.h"

namespace mervane {

namespace {

// An IPv6 address stands in brackets in a URL.
std::string HostInUrl(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

// The agent as a window without a tray shows it: the address clients use and
// whether the card reader is read.
TAgentState AgentState(const TFrmMain& frmMain) {
  TAgentState state;
  const TMyWebSocketServer* server = frmMain.FServer.get();
  if (!server)
    state.Server = "не запущен";
  else if (int port = server->ListeningPort())
    state.Server = "ws://" + HostInUrl(server->BindAddress) + ":" + std::to_string(port);
  else
    state.Server =
        "ws://" + HostInUrl(server->BindAddress) + ":" + server->BindPort + " — порт не открыт";

  // The same words as the settings window's state line.
  state.Reader = frmMain.ReaderStateText();
  return state;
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
    // any toolkit or window.
    if (argumentCount >= 1) channel->HandOver(argumentCount, GetSingleParam(argc, argv));
    return 0;
  }

  std::unique_ptr<IDesktop> desktop = createDesktop();
  // Only the first copy writes the log: a later start has nothing to tell.
  // Its thread starts after the desktop, whose creation settles which thread
  // takes the stop signals; threads started later follow that.
  TLogSession log(LogFilePath());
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
