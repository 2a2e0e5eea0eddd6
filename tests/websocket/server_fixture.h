#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_main_thread.h"
#include "websocket/my_websocket_server.h"

namespace mervane::test {

// A running server on an ephemeral loopback port whose connection events are
// written, on the main thread, into Events: "open", "read <op> <size>",
// "written <op> <size>", "close <code> '<reason>' peer|local".
template <class TServer = TMyWebSocketServer>
class TServerFixture : public ::testing::Test {
 protected:
  std::shared_ptr<TServer> Server;
  int Port = 0;
  std::vector<std::string> Events;
  std::vector<std::string> ReadData;
  std::vector<std::weak_ptr<TWebSocketCustomConnection>> Added;  // never keeps one alive
  bool RecordWritten = false;
  std::string Address = "127.0.0.1";  // the text of the setting
  // Run for each new connection in the add event, after the fixture's own
  // handlers are attached.
  std::function<void(TWebSocketCustomConnection&)> OnAdded;

  void SetUp() override { StartServer(); }

  // Starts the server again, configured (time limits, origins) before Start.
  void Restart(const std::function<void(TServer&)>& configure) {
    TearDown();
    Events.clear();
    StartServer(configure);
  }

  void StartServer(const std::function<void(TServer&)>& configure = {}) {
    Server = std::make_shared<TServer>(Address, "0");
    if (configure) configure(*Server);
    Server->OnAfterAddConnection = [this](TCustomServer&, TCustomConnection& c) {
      auto& ws = dynamic_cast<TWebSocketCustomConnection&>(c);
      Added.push_back(std::static_pointer_cast<TWebSocketCustomConnection>(ws.shared_from_this()));
      ws.OnOpen = [this](TWebSocketCustomConnection&) { Events.push_back("open"); };
      ws.OnFrameRead = [this](TWebSocketCustomConnection&, const TFrame& frame) {
        Events.push_back("read " + std::to_string(frame.Code) + " " +
                         std::to_string(frame.Data.size()));
        ReadData.push_back(frame.Data);
      };
      if (RecordWritten)
        ws.OnFrameWritten = [this](TWebSocketCustomConnection&, const TFrame& frame) {
          Events.push_back("written " + std::to_string(frame.Code) + " " +
                           std::to_string(frame.Data.size()));
        };
      ws.OnClose = [this](TWebSocketCustomConnection&, int code, const std::string& reason,
                          bool byPeer) {
        Events.push_back("close " + std::to_string(code) + " '" + reason + "' " +
                         (byPeer ? "peer" : "local"));
      };
      if (OnAdded) OnAdded(ws);
    };
    Server->Start();
    ASSERT_TRUE(PumpUntil([&] { return Server->ListeningPort() != 0; }));
    Port = Server->ListeningPort();
  }

  void TearDown() override {
    Added.clear();
    if (!Server) return;
    auto done = Server->Handle();
    Server->StopThread();
    EXPECT_TRUE(PumpUntil([&] { return done->Finished(); }));
    Server.reset();
  }

  bool HasEvent(const std::string& event) const {
    return std::find(Events.begin(), Events.end(), event) != Events.end();
  }
  bool WaitEvent(const std::string& event) {
    return PumpUntil([&] { return HasEvent(event); });
  }
  std::size_t Registered() {
    typename TServer::TConnectionsGuard guard(*Server);
    return guard.Connections().size();
  }
  // Pumps for a while so that late events would show.
  void Settle(int ms = 200) {
    PumpUntil([] { return false; }, std::chrono::milliseconds(ms));
  }
};

}  // namespace mervane::test
