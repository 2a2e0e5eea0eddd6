#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/keeper.h"

namespace mervane {

class IFrmMainParts;
class ITrayView;
class TCustomConnection;
class TCustomServer;
class TMyWebSocketServer;
class TTcpSocket;
class TThreadDone;

// ip:port as in a ws:// address (an IPv6 address in brackets).
std::string EndpointText(const std::string& ip, const std::string& port);

// Keeps the WebSocket server listening on websocket.ip and websocket.port.
// The port may be a range ("8072-8081"): on a terminal server each user's
// agent takes the first port of it that is free, and each user's pages find
// their own agent there (another user's refuses them).
//
// Every attempt starts at the first port and goes up the range, one port
// after the other, until one listens. When none does, the whole range is
// tried again every 2 s from its first port, and the user is told once each
// way. A port text that is not a range (an older or a hand-written value) is
// handed to the server unchanged, as a single port. Main thread only.
class TServerKeeper {
 public:
  static constexpr const char* Title = "Мервейн";

  // parts builds the servers and gives the clock; tray shows the notices.
  TServerKeeper(IFrmMainParts& parts, ITrayView& tray);
  ~TServerKeeper();
  TServerKeeper(const TServerKeeper&) = delete;
  TServerKeeper& operator=(const TServerKeeper&) = delete;

  // Set up each new server before it starts (admission, status answer, ...).
  std::function<void(TMyWebSocketServer& server)> OnConfigure;
  // Reports a failure at start the way every start-up failure is reported
  // (the error view); called later from the main thread's queue, never from
  // inside a server's event.
  std::function<void(const std::string& error)> OnStartFailed;
  // The port in use changed (listening, or not any more).
  std::function<void()> OnStateChanged;

  // Serves ip on portText. atStart: a failure goes to OnStartFailed, else to
  // the tray.
  void Start(const std::string& ip, const std::string& portText, bool atStart);
  // New settings: a server that listens keeps its address until the next
  // start; one that cannot listen is tried on the new address instead, from
  // its first port.
  void Apply(const std::string& ip, const std::string& portText);
  // For good: no more tries; waits (up to a minute, running the main
  // thread's events) for every server let go of to end. Runs once.
  void Stop();

  // Null before Start and after Stop.
  const std::shared_ptr<TMyWebSocketServer>& Server() const { return FServer; }
  // The port listened on, 0 when none.
  int Port() const;
  // Whether websocket.port names a range of several ports.
  bool IsRange() const { return FPorts.size() > 1; }
  bool Retrying() const { return FKeeper.Retrying(); }
  // "слушает 127.0.0.1:8073", "запускается на ...", or why it does not
  // listen and that it is tried again.
  std::string StateText() const;

 private:
  void TryFirstPort();
  void TryPort();
  void Drop();
  void ListenResult(TCustomServer& sender, int error, const std::string& errorText);
  void Retry();
  void TellFailed(const std::string& error);
  // ip:port of the port in use or being tried, ip:range before any.
  std::string AddressText() const;
  std::string RangeText() const;
  void AfterAddConnection(TCustomConnection& connection);
  void SocketError(TCustomServer& sender, TTcpSocket& socket);

  IFrmMainParts& FParts;
  ITrayView& FTray;
  TKeeper FKeeper;
  std::string FIp;
  std::string FPortText;
  std::vector<std::string> FPorts;  // in the order they are tried
  std::size_t FIndex = 0;           // the port FServer was made for
  std::string FFirstError;          // why the first port of this round failed
  std::shared_ptr<TMyWebSocketServer> FServer;
  bool FSettingUp = false;  // FServer has not told whether it listens
  bool FAtStart = false;    // failures go to OnStartFailed
  bool FStopped = false;
  // Servers let go of: they end by themselves, and are waited for at Stop so
  // that none outlives the window it reports to.
  std::vector<std::shared_ptr<TThreadDone>> FDropped;
  // Posted calls check it: the keeper may be gone when they run.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace mervane
