// The Linux entry point: the desktop is Qt when a graphical session can be
// opened, the console otherwise; everything else is the portable start-up.

#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/instance_channel.h"
#include "app/startup.h"
#include "app/stop_signals.h"
#include "ui/console/console_desktop.h"
#include "ui/qt/qt_desktop.h"

namespace mervane {
namespace {

// Hands a stop request (SIGINT, SIGTERM) to the desktop that runs, as Exit.
class TStopRelay {
 public:
  void Set(std::function<void()> onStop) {
    std::lock_guard<std::mutex> guard(FLock);
    FOnStop = std::move(onStop);
  }
  void Fire() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FOnStop) FOnStop();
  }

 private:
  std::mutex FLock;
  std::function<void()> FOnStop;
};

// A desktop that takes stop requests and reads commands from standard input
// while its loop runs.
class TAgentDesktop final : public IDesktop {
 public:
  TAgentDesktop(std::unique_ptr<TDesktopBase> base, std::shared_ptr<TStopRelay> relay)
      : FBase(std::move(base)), FRelay(std::move(relay)) {
    FRelay->Set([base = FBase.get()] { base->Post([base] { base->RunExit(); }); });
  }
  ~TAgentDesktop() override { FRelay->Set(nullptr); }

  ITrayView& Tray() override { return FBase->Tray(); }
  ISettingsView& Settings() override { return FBase->Settings(); }
  IAboutView& About() override { return FBase->About(); }
  IErrorView& Errors() override { return FBase->Errors(); }
  IOriginQuestionView* Questions() override { return FBase->Questions(); }
  void SetCommands(TAgentCommands commands) override { FBase->SetCommands(std::move(commands)); }
  void Terminate() override { FBase->Terminate(); }
  void Run() override {
    FBase->StartConsole();
    FBase->Run();
  }

 private:
  std::unique_ptr<TDesktopBase> FBase;
  std::shared_ptr<TStopRelay> FRelay;
};

bool GraphicalSession() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && value[0];
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace mervane

int main(int argc, char** argv) {
  using namespace mervane;
  auto relay = std::make_shared<TStopRelay>();
  return RunAgent(argc, argv, CreateInstanceChannel(), [relay]() -> std::unique_ptr<IDesktop> {
    // Before any thread starts, so that only the watcher takes the signals.
    WatchStopSignals([relay] { relay->Fire(); });
    if (GraphicalSession()) {
      if (auto qt = TQtDesktop::TryCreate())
        return std::make_unique<TAgentDesktop>(std::move(qt), relay);
    }
    return std::make_unique<TAgentDesktop>(std::make_unique<TConsoleDesktop>(), relay);
  });
}
