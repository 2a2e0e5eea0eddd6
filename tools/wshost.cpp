// Test host for the WebSocket server: wshost ADDRESS PORT starts a
// TMyWebSocketServer there and broadcasts each line of standard input as one
// text message. End of input, SIGINT or SIGTERM stops the server the way the
// agent does at exit, and the program ends with 0.
//
// Standard output tells a driving script what happens, one line each:
// "listening <port>", "open <count>", "close <count> <code>", "error <text>".
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "threads/headless_main_thread.h"
#include "threads/main_thread.h"
#include "websocket/my_websocket_server.h"

using namespace mervane;

namespace {

volatile std::sig_atomic_t StopRequested = 0;

extern "C" void OnStopSignal(int) {
  StopRequested = 1;
}

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: wshost ADDRESS PORT\n";
    return 2;
  }
  auto mainThread = std::make_shared<THeadlessMainThread>();
  InstallMainThread(mainThread);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  auto server = std::make_shared<TMyWebSocketServer>(argv[1], argv[2]);
  int open = 0;
  server->OnSocketError = [](TCustomServer& sender, TTcpSocket& socket) {
    Say("error " + socket.LastErrorText() + " (" + std::to_string(socket.LastError()) + ") on " +
        sender.BindAddress + ":" + sender.BindPort);
  };
  server->OnAfterAddConnection = [&open](TCustomServer&, TCustomConnection& connection) {
    auto& ws = dynamic_cast<TWebSocketCustomConnection&>(connection);
    ws.OnOpen = [&open](TWebSocketCustomConnection&) { Say("open " + std::to_string(++open)); };
    ws.OnClose = [&open](TWebSocketCustomConnection&, int code, const std::string&, bool) {
      Say("close " + std::to_string(--open) + " " + std::to_string(code));
    };
  };
  server->Start();

  // Lines are read on their own thread and broadcast on the main thread.
  auto inputEnded = std::make_shared<std::atomic<bool>>(false);
  std::thread([mainThread, server, inputEnded] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      mainThread->Post([server, line] { server->BroadcastText(line, true, false, false, false); });
    }
    inputEnded->store(true);
    mainThread->Post([] {});
  }).detach();

  bool announced = false;
  while (!StopRequested && !inputEnded->load()) {
    mainThread->ProcessEventsFor(std::chrono::milliseconds(50));
    if (!announced && server->ListeningPort() != 0) {
      announced = true;
      Say("listening " + std::to_string(server->ListeningPort()));
    }
  }
  mainThread->ProcessPendingEvents();  // the last lines still go out

  auto done = server->Handle();
  server->StopThread();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done->Finished() && std::chrono::steady_clock::now() < deadline)
    mainThread->ProcessEventsFor(std::chrono::milliseconds(50));
  server.reset();
  Say("stopped");
  std::fflush(stdout);
  return 0;
}
