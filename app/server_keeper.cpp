#include "app/server_keeper.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/frm_main_parts.h"
#include "app/log.h"
#include "app/port_range.h"
#include "app/settings_check.h"
#include "app/views.h"
#include "base/exception_text.h"
#include "net/socket_system.h"
#include "threads/main_thread.h"
#include "websocket/my_websocket_server.h"

namespace mervane {

namespace {

// Each server's thread ends within a few accept waits once asked; a minute is
// for a machine that has stopped scheduling us.
constexpr std::uint32_t StopPatienceMs = 60000;

std::string ClientText(const TCustomConnection& connection) {
  return "Client " + EndpointText(connection.Socket->PeerAddress(),
                                  std::to_string(connection.Socket->PeerPort()));
}

}  // namespace

std::string EndpointText(const std::string& ip, const std::string& port) {
  return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + port;
}

TServerKeeper::TServerKeeper(IFrmMainParts& parts, ITrayView& tray)
    : FParts(parts), FTray(tray), FKeeper(parts.Clock()) {
  FKeeper.OnRetry = [this] { Retry(); };
  FKeeper.OnFailed = [this](const std::string& error) { TellFailed(error); };
  FKeeper.OnBack = [this] {
    Log::Info("WebSocket server back on " + AddressText());
    FTray.ShowNotification(Title, "Веб-сокет снова слушает " + AddressText() + ".");
  };
}

TServerKeeper::~TServerKeeper() {
  *FAlive = false;
  if (!FStopped) Stop();
}

void TServerKeeper::Start(const std::string& ip, const std::string& portText, bool atStart) {
  if (atStart) {
    // Each client costs a descriptor: the agent takes what the system lets
    // it have (a desktop session starts it with 1,024).
    socket_system::RaiseDescriptorLimit();
  }
  FIp = ip;
  FPortText = portText;
  FPorts.clear();
  if (const std::optional<TPortRange> range = ParsePortRange(portText)) {
    for (int port = range->First; port <= range->Last; ++port)
      FPorts.push_back(std::to_string(port));
  } else {
    // Not ours to judge here: the server names what is wrong with it.
    FPorts.push_back(portText);
  }
  FAtStart = atStart;
  if (IsRange())
    Log::Info("WebSocket server starting on " + ip + ", the first free port of " + RangeText());
  else
    Log::Info("WebSocket server starting on " + EndpointText(ip, portText));
  TryFirstPort();
}

void TServerKeeper::Apply(const std::string& ip, const std::string& portText) {
  const bool moved = !FServer || ip != FIp || portText != FPortText;
  if (!moved || !(FKeeper.Failing() || !FServer) || FStopped) return;
  Log::Info("WebSocket server moves to " + EndpointText(ip, portText));
  FKeeper.Restart();
  Drop();
  try {
    Start(ip, portText, false);
  } catch (...) {
    FKeeper.Failed(ExceptionText(std::current_exception()));
  }
}

void TServerKeeper::Stop() {
  if (FStopped) return;
  FStopped = true;
  FKeeper.Stop();
  // Each server frees itself when its thread ends; only its handle is waited on.
  Drop();
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(StopPatienceMs);
  for (const std::shared_ptr<TThreadDone>& done : std::exchange(FDropped, {})) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    done->WaitServingMainThread(std::max(left, milliseconds(0)));
  }
}

int TServerKeeper::Port() const {
  return FServer ? FServer->ListeningPort() : 0;
}

void TServerKeeper::TryFirstPort() {
  FIndex = 0;
  FFirstError.clear();
  TryPort();
}

void TServerKeeper::TryPort() {
  Drop();
  std::shared_ptr<TMyWebSocketServer> server = FParts.CreateServer(FIp, FPorts[FIndex]);
  server->OnAfterAddConnection = [this](TCustomServer&, TCustomConnection& connection) {
    AfterAddConnection(connection);
  };
  server->OnAfterRemoveConnection = [](TCustomServer&, TCustomConnection& connection) {
    Log::Info(ClientText(connection) + " gone");
  };
  server->OnSocketError = [this](TCustomServer& sender, TTcpSocket& socket) {
    SocketError(sender, socket);
  };
  server->OnListenResult = [this](TCustomServer& sender, int error, const std::string& text) {
    ListenResult(sender, error, text);
  };
  // Raised on the server's loop; the log takes it from any thread.
  server->OnNotice = [](const std::string& text) { Log::Warning(text); };
  if (OnConfigure) OnConfigure(*server);
  server->Start();
  FSettingUp = true;
  FServer = std::move(server);
}

void TServerKeeper::Drop() {
  FSettingUp = false;
  std::shared_ptr<TMyWebSocketServer> server = std::move(FServer);
  if (!server) return;
  server->StopThread();
  std::erase_if(FDropped, [](const auto& done) { return done->Finished(); });
  FDropped.push_back(server->Handle());
}

void TServerKeeper::ListenResult(TCustomServer& sender, int error, const std::string& errorText) {
  if (&sender != FServer.get() || FStopped) return;  // one let go of meanwhile
  FSettingUp = false;
  if (error == 0) {
    // A single port was named when it started; of a range, which one it took.
    if (IsRange() && !FKeeper.Failing())
      Log::Info("WebSocket server listening on " + AddressText());
    FKeeper.Works();
    if (OnStateChanged) OnStateChanged();
    return;
  }
  if (FIndex == 0) FFirstError = errorText;
  if (FIndex + 1 < FPorts.size()) {
    // Taken, most likely by another user's agent: the next port of the range.
    // Retries are quiet; the first round says where it went.
    if (!FKeeper.Failing())
      Log::Info("WebSocket server cannot listen on " + AddressText() + ": " + errorText +
                "; trying the next port");
    ++FIndex;
    try {
      TryPort();
    } catch (...) {
      FKeeper.Failed(ExceptionText(std::current_exception()));
    }
    return;
  }
  const bool wasListening = !FKeeper.Failing();
  if (IsRange())
    FKeeper.Failed("Веб-сокет не может слушать ни один порт " + EndpointText(FIp, RangeText()) +
                   ": " + FFirstError);
  else
    FKeeper.Failed("Веб-сокет не может слушать " + AddressText() + ": " + errorText);
  if (wasListening && OnStateChanged) OnStateChanged();
}

void TServerKeeper::Retry() {
  // A set-up still under way (a slow name lookup) is given its time.
  if (FStopped || FSettingUp) return;
  try {
    TryFirstPort();
  } catch (...) {
    FKeeper.Failed(ExceptionText(std::current_exception()));
  }
}

void TServerKeeper::TellFailed(const std::string& error) {
  if (FAtStart && OnStartFailed) {
    // Not from inside the server's event, whose thread waits for it to return
    // while the error view holds the main thread.
    MainThread()->Post([this, alive = std::weak_ptr<bool>(FAlive), error] {
      std::shared_ptr<bool> keeper = alive.lock();
      if (keeper && *keeper && !FStopped) OnStartFailed(error);
    });
    return;
  }
  Log::Error(error);
  FTray.ShowNotification(Title, error + ". Повтор каждые 2 с.");
}

std::string TServerKeeper::RangeText() const {
  const std::optional<TPortRange> range = ParsePortRange(FPortText);
  return range ? range->Text() : FPortText;
}

std::string TServerKeeper::AddressText() const {
  if (!FServer) return EndpointText(FIp, RangeText());
  const int port = FServer->ListeningPort();
  return EndpointText(FServer->BindAddress, port ? std::to_string(port) : FServer->BindPort);
}

std::string TServerKeeper::StateText() const {
  if (FKeeper.Failing()) return FKeeper.Error() + (FKeeper.Retrying() ? "; повтор каждые 2 с" : "");
  if (!FServer) return "не запущен";
  // Anyone who can reach this computer can connect: said in so many words.
  const std::string where =
      AddressText() + (IsAllInterfaces(FServer->BindAddress) ? " (все интерфейсы)" : "");
  if (FServer->ListeningPort() == 0) return "запускается на " + where;
  return "слушает " + where;
}

void TServerKeeper::AfterAddConnection(TCustomConnection& connection) {
  auto* webSocket = dynamic_cast<TWebSocketCustomConnection*>(&connection);
  if (!webSocket) return;
  Log::Info(ClientText(connection) + " connected, Origin " +
            (webSocket->Origin.empty() ? std::string("-") : webSocket->Origin));
}

void TServerKeeper::SocketError(TCustomServer& sender, TTcpSocket& socket) {
  // A failed set-up is told once through the keeper, not at every retry.
  if (sender.ListeningPort() == 0) return;
  Log::Error("WebSocket server on " + EndpointText(sender.BindAddress, sender.BindPort) + ": " +
             socket.LastErrorText());
}

}  // namespace mervane
