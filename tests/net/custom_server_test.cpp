/*
 * Checks how the server base opens its listener, keeps its registry of connections and turns
 * exceptions into socket error codes, without accepting a client. The listener tests record the
 * error after each step of the set-up and compare it with the returned code and with the address
 * and port the server then tells. The registry test needs no connected sockets, as it looks only
 * at membership and ownership.
 */
#include "net/custom_server.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace mervane {
namespace {

// The base as a subclass sees it: it opens its listener on the calling
// thread and keeps the registry; serving is a subclass's own.
class TTestServer : public TCustomServer {
 public:
  using TCustomServer::FailureCode;
  using TCustomServer::JoinRegistry;
  using TCustomServer::LeaveRegistry;
  using TCustomServer::RegisteredCount;
  using TCustomServer::TCustomServer;

  // Each step's error, as OpenListener reports them; then its outcome.
  std::vector<int> Steps;
  int Open(TTcpSocket& socket, std::string& errorText) {
    return OpenListener(
        socket, [this](TTcpSocket& s) { Steps.push_back(s.LastError()); }, errorText);
  }

 protected:
  void Execute() override {}
};

TEST(CustomServer, ListenerOpensOnItsAddressAndTellsThePortAndAddress) {
  TTestServer server("0x7f000001", "0");
  TTcpSocket socket;
  // Text left from an earlier failure must be cleared by a success.
  std::string errorText = "stale";
  ASSERT_EQ(server.Open(socket, errorText), 0);
  EXPECT_TRUE(errorText.empty());
  EXPECT_EQ(server.Steps, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_NE(server.ListeningPort(), 0);
  EXPECT_EQ(server.ListeningAddress(), "127.0.0.1") << "the numeric address as the system says";
}

TEST(CustomServer, AFailedSetUpTellsItsFirstFailingStep) {
  TTestServer first("127.0.0.1", "0");
  TTcpSocket taken;
  std::string errorText;
  ASSERT_EQ(first.Open(taken, errorText), 0);
  struct TCase {
    std::string Address, Port;
    int Error;  // 0: any failure
  };
  // The first case asks for the port on which the socket of the first server still listens, which
  // gives 10048, address in use. The second fails at the name, whose code may differ between
  // systems.
  for (const TCase& c : {TCase{"127.0.0.1", std::to_string(first.ListeningPort()), 10048},
                         TCase{"no.such.host.invalid", "8072", 0}}) {
    SCOPED_TRACE(c.Address + ":" + c.Port);
    TTestServer server(c.Address, c.Port);
    TTcpSocket socket;
    const int error = server.Open(socket, errorText);
    EXPECT_NE(error, 0);
    if (c.Error != 0) {
      EXPECT_EQ(error, c.Error) << "the bind says why, not the listen after it";
    }
    EXPECT_FALSE(errorText.empty());
    ASSERT_EQ(server.Steps.size(), 4u);
    // Steps[2] is the bind and Steps[3] the listen. Both fail here, and the returned code must be
    // the earlier one.
    EXPECT_EQ(server.Steps[2], error);
    EXPECT_NE(server.Steps[3], 0) << "a failed bind is followed by a failing listen";
    EXPECT_EQ(server.ListeningPort(), 0);
    EXPECT_EQ(server.ListeningAddress(), "");
  }
}

TEST(CustomServer, RegistryHoldsEachConnectionOnceUntilItLeaves) {
  TTestServer server("127.0.0.1", "0");
  auto a = std::make_shared<TCustomConnection>(std::make_unique<TTcpSocket>());
  auto b = std::make_shared<TCustomConnection>(std::make_unique<TTcpSocket>());
  server.JoinRegistry(a);
  server.JoinRegistry(b);
  {
    TCustomServer::TConnectionsGuard guard(server);
    ASSERT_EQ(guard.Connections().size(), 2u);
    EXPECT_EQ(guard.Connections()[0], a);
  }
  EXPECT_TRUE(server.LeaveRegistry(*a));
  EXPECT_FALSE(server.LeaveRegistry(*a)) << "not registered any more";
  EXPECT_EQ(server.RegisteredCount(), 1u);
  std::weak_ptr<TCustomConnection> gone = b;
  // From here on the registry has the only owning reference, so the weak pointer shows when it
  // lets go.
  b.reset();
  EXPECT_FALSE(gone.expired()) << "the registry holds it";
  // The temporary from lock() keeps the connection alive until the call has returned, though the
  // registry drops its own reference meanwhile. It is gone by the next line.
  EXPECT_TRUE(server.LeaveRegistry(*gone.lock()));
  EXPECT_TRUE(gone.expired());
}

TEST(CustomServer, FailureCodesTellAShortageFromTheAgentsOwnFault) {
  // The auto parameter keeps the concrete exception type, so the pointer holds a bad_alloc and not
  // a sliced base.
  auto code = [](auto error) { return TTestServer::FailureCode(std::make_exception_ptr(error)); };
  EXPECT_EQ(code(std::bad_alloc()), 10055);
  EXPECT_EQ(
      code(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
      10055);
  EXPECT_EQ(code(std::runtime_error("handler")), 10053);
}

}  // namespace
}  // namespace mervane
