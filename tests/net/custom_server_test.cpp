#include "net/custom_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_main_thread.h"
#include "threads/main_thread.h"

namespace mervane {
namespace {

using test::PumpUntil;

// What the connections of a test did, shared with the test body.
struct TJournal {
  std::mutex Lock;
  std::vector<std::string> Lines;
  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(Lock);
    Lines.push_back(std::move(line));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> guard(Lock);
    return Lines;
  }
};

// Runs until stopped or until its peer closes; may be told to ignore a stop
// for a while, or to refuse to prepare.
class TTestConnection : public TCustomConnection {
 public:
  TTestConnection(std::unique_ptr<TConnectionSocket> socket, std::string name,
                  std::shared_ptr<TJournal> journal)
      : TCustomConnection(std::move(socket)), FName(std::move(name)), FJournal(journal) {}
  ~TTestConnection() override { FJournal->Add(FName + " freed"); }

  bool Prepare = true;
  int LingerAfterStopMs = 0;

  void StopThread() override {
    if (!Terminated()) FJournal->Add(FName + " stop");
    TCustomConnection::StopThread();
  }

 protected:
  bool PrepareConnection() override { return Prepare; }
  void RunConnection() override {
    FJournal->Add(FName + " run");
    while (!Terminated()) {
      bool ready = false;
      Socket->WaitReadable(20, ready);
      std::uint8_t byte;
      if (ready && Socket->RecvByte(byte, 20) != 0) break;
    }
    if (Terminated() && LingerAfterStopMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(LingerAfterStopMs));
  }
  void FinishConnection() override { FJournal->Add(FName + " finish"); }

 private:
  std::string FName;
  std::shared_ptr<TJournal> FJournal;
};

class TTestServer : public TCustomServer {
 public:
  using TCustomServer::TCustomServer;
  std::shared_ptr<TJournal> Journal = std::make_shared<TJournal>();
  std::atomic<int> Created{0};
  bool Prepare = true;
  int LingerAfterStopMs = 0;
  bool Factory = true;

 protected:
  std::shared_ptr<TCustomConnection> CreateConnection(
      std::unique_ptr<TConnectionSocket>& socket) override {
    int n = ++Created;
    if (!Factory) return nullptr;
    auto c = std::make_shared<TTestConnection>(std::move(socket),
                                               std::string("c").append(std::to_string(n)), Journal);
    c->Prepare = Prepare;
    c->LingerAfterStopMs = LingerAfterStopMs;
    return c;
  }
};

template <class TServer = TTestServer>
std::shared_ptr<TServer> StartServer(const std::function<void(TServer&)>& setUp = {}) {
  auto server = std::make_shared<TServer>("127.0.0.1", "0");
  if (setUp) setUp(*server);
  server->Start();
  EXPECT_TRUE(PumpUntil([&] { return server->ListeningPort() != 0; }));
  return server;
}

std::size_t Registered(TCustomServer& server) {
  server.LockConnections();
  std::size_t n = server.Connections().size();
  server.UnlockConnections();
  return n;
}

void StopAndWait(const std::shared_ptr<TCustomServer>& server) {
  auto done = server->Handle();
  server->StopThread();
  server->StopThread();  // a second stop does nothing
  EXPECT_TRUE(PumpUntil([&] { return done->Finished(); }));
}

std::unique_ptr<TTcpSocket> Connect(TCustomServer& server) {
  auto client = std::make_unique<TTcpSocket>();
  client->Connect("127.0.0.1", std::to_string(server.ListeningPort()));
  EXPECT_EQ(client->LastError(), 0);
  return client;
}

// True when the server closed the connection (the client reads end of stream).
bool ClosedByServer(TTcpSocket& client) {
  std::uint8_t byte;
  return client.RecvByte(byte, 5000) == 10054;
}

TEST(CustomServer, PlainServerClosesEveryConnectionAndReportsNoTimeOuts) {
  std::atomic<int> errors{0};
  auto server = StartServer<TCustomServer>(
      [&](TCustomServer& s) { s.OnSocketError = [&](TCustomServer&, TTcpSocket&) { ++errors; }; });
  auto client = Connect(*server);
  EXPECT_TRUE(ClosedByServer(*client));
  PumpUntil([] { return false; }, std::chrono::milliseconds(1100));  // at least one idle wait
  EXPECT_EQ(errors, 0);
  StopAndWait(server);
}

TEST(CustomServer, PortInUseReportsBindAndListenAndStillStops) {
  auto first = StartServer();
  std::vector<int> errors;
  auto second = std::make_shared<TTestServer>("127.0.0.1", std::to_string(first->ListeningPort()));
  second->OnSocketError = [&](TCustomServer&, TTcpSocket& socket) {
    EXPECT_TRUE(MainThread()->IsMainThread());
    errors.push_back(socket.LastError());
  };
  second->Start();
  ASSERT_TRUE(PumpUntil([&] { return errors.size() >= 2; }));
  EXPECT_EQ(errors[0], 10048);
  EXPECT_NE(errors[1], 0);
  StopAndWait(second);
  EXPECT_EQ(errors.size(), 2u);
  StopAndWait(first);
}

TEST(CustomServer, UnresolvableAddressFailsSetUpWithoutSpinningAndStops) {
  std::atomic<int> errors{0};
  auto server = std::make_shared<TTestServer>("no.such.host.invalid", "8072");
  server->OnSocketError = [&](TCustomServer&, TTcpSocket&) { ++errors; };
  server->Start();
  ASSERT_TRUE(PumpUntil([&] { return errors >= 2; }));
  StopAndWait(server);
  EXPECT_EQ(server->ListeningPort(), 0);
}

TEST(CustomServer, AddEventsRunOnTheMainThreadBeforeTheConnectionRuns) {
  std::vector<std::string> events;
  std::shared_ptr<TTestServer> server;
  server = StartServer<TTestServer>([&](TTestServer& s) {
    s.OnBeforeAddConnection = [&](TCustomServer&, TCustomConnection& c, bool& canAdd) {
      EXPECT_TRUE(canAdd);
      EXPECT_FALSE(c.Started());
      events.push_back("before add");
    };
    s.OnAfterAddConnection = [&](TCustomServer& sender, TCustomConnection& c) {
      EXPECT_TRUE(MainThread()->IsMainThread());
      EXPECT_FALSE(c.Started()) << "handlers are attached before the thread starts";
      EXPECT_EQ(Registered(sender), 1u);
      EXPECT_EQ(c.Parent.lock().get(), &sender);
      events.push_back("after add");
    };
    s.OnBeforeRemoveConnection = [&](TCustomServer& sender, TCustomConnection&) {
      EXPECT_EQ(Registered(sender), 1u);
      events.push_back("before remove");
    };
    s.OnAfterRemoveConnection = [&](TCustomServer& sender, TCustomConnection&) {
      EXPECT_EQ(Registered(sender), 0u);
      events.push_back("after remove");
    };
  });
  auto client = Connect(*server);
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }));
  client->CloseSocket();  // the connection ends on its own and unregisters
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 4; }));
  EXPECT_EQ(events,
            (std::vector<std::string>{"before add", "after add", "before remove", "after remove"}));
  EXPECT_TRUE(PumpUntil([&] { return server->Journal->Get().size() == 3; }));
  EXPECT_EQ(server->Journal->Get(), (std::vector<std::string>{"c1 run", "c1 finish", "c1 freed"}));
  StopAndWait(server);
}

TEST(CustomServer, RefusedAndOverLimitConnectionsNeverRunAndAreClosedOnce) {
  std::atomic<int> afterAdd{0};
  auto refusing = StartServer<TTestServer>([&](TTestServer& s) {
    s.OnBeforeAddConnection = [](TCustomServer&, TCustomConnection&, bool& canAdd) {
      canAdd = false;
    };
    s.OnAfterAddConnection = [&](TCustomServer&, TCustomConnection&) { ++afterAdd; };
  });
  auto client = Connect(*refusing);
  bool closed = false;
  std::thread waiter([&] { closed = ClosedByServer(*client); });
  PumpUntil([&] { return refusing->Journal->Get().size() == 1; });
  waiter.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(refusing->Journal->Get(), (std::vector<std::string>{"c1 freed"}));
  EXPECT_EQ(afterAdd, 0);
  EXPECT_EQ(Registered(*refusing), 0u);
  StopAndWait(refusing);

  auto full = StartServer<TTestServer>([](TTestServer& s) { s.MaxConnectionsCount = 0; });
  auto other = Connect(*full);
  EXPECT_TRUE(ClosedByServer(*other));
  EXPECT_EQ(full->Created, 0) << "the factory is not asked once the limit is reached";
  StopAndWait(full);
}

TEST(CustomServer, UnpreparedConnectionSkipsItsBodyButLeavesTheRegistry) {
  std::atomic<int> removed{0};
  auto server = StartServer<TTestServer>([&](TTestServer& s) {
    s.Prepare = false;
    s.OnAfterRemoveConnection = [&](TCustomServer&, TCustomConnection&) { ++removed; };
  });
  auto client = Connect(*server);
  ASSERT_TRUE(PumpUntil([&] { return removed == 1; }));
  EXPECT_TRUE(PumpUntil([&] { return server->Journal->Get().size() == 1; }));
  EXPECT_EQ(server->Journal->Get(), (std::vector<std::string>{"c1 freed"}));
  StopAndWait(server);
}

TEST(CustomServer, StopRemovesConnectionsLastFirstWithoutEvents) {
  std::atomic<int> events{0};
  auto server = StartServer<TTestServer>([&](TTestServer& s) {
    s.OnBeforeRemoveConnection = [&](TCustomServer&, TCustomConnection&) { ++events; };
    s.OnAfterRemoveConnection = [&](TCustomServer&, TCustomConnection&) { ++events; };
  });
  std::vector<std::unique_ptr<TTcpSocket>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connect(*server));
    ASSERT_TRUE(PumpUntil([&] { return Registered(*server) == clients.size(); }));
  }
  StopAndWait(server);
  auto journal = server->Journal;
  EXPECT_TRUE(PumpUntil([&] { return journal->Get().size() == 12; }));
  std::vector<std::string> stops;
  for (const auto& line : journal->Get())
    if (line.find("stop") != std::string::npos) stops.push_back(line);
  EXPECT_EQ(stops, (std::vector<std::string>{"c3 stop", "c2 stop", "c1 stop"}));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(Registered(*server), 0u);
  for (auto& client : clients) EXPECT_TRUE(ClosedByServer(*client));
}

TEST(CustomServer, ConnectionThatOutlivesItsServerNeverReachesIt) {
  auto server = StartServer<TTestServer>([](TTestServer& s) { s.LingerAfterStopMs = 400; });
  auto client = Connect(*server);
  ASSERT_TRUE(PumpUntil([&] { return Registered(*server) == 1; }));
  auto journal = server->Journal;
  std::weak_ptr<TTestServer> weak = server;
  StopAndWait(server);
  server.reset();
  EXPECT_TRUE(weak.expired()) << "the server is gone while its connection still runs";
  EXPECT_TRUE(PumpUntil([&] { return journal->Get().size() == 4; }));
  EXPECT_EQ(journal->Get().back(), "c1 freed");
}

}  // namespace
}  // namespace mervane
