// Same user only, on Linux: a client started as another account gets 403,
// the user's own client gets in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"

namespace mervane {
namespace {

using TSameUserTest = test::TServerFixture<>;

const char* const UpgradeRequest =
    "GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\n"
    "Connection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n"
    "Sec-WebSocket-Version: 13\\r\\n\\r\\n";

// The response's first line as a client run as account reads it.
std::string StatusLineAs(const char* account, int port, const char* request = UpgradeRequest) {
  const std::string script = "import socket; s=socket.create_connection(('127.0.0.1'," +
                             std::to_string(port) + ")); s.sendall(b'" + request +
                             "'); print(s.makefile('rb').readline().decode())";
  const std::string command =
      "/usr/sbin/runuser -u " + std::string(account) + " -- /usr/bin/python3 -c \"" + script + "\"";
  FILE* client = popen(command.c_str(), "r");
  if (!client) return {};
  std::string line;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, client)) line += buffer;
  pclose(client);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

TEST_F(TSameUserTest, AnotherAccountsClientIsRefused) {
  if (geteuid() != 0 || access("/usr/sbin/runuser", X_OK) != 0)
    GTEST_SKIP() << "needs root and runuser to start a client as nobody";
  TAdmissionRules rules;
  rules.SameUser = true;
  rules.Origins = {"*"};
  Server->SetAdmissionRules(rules);
  EXPECT_EQ(StatusLineAs("nobody", Port), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(StatusLineAs("root", Port), "HTTP/1.1 101 Switching Protocols");
  // The status answer is checked the same way before it is given.
  const char* status = "GET /status HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n";
  EXPECT_EQ(StatusLineAs("nobody", Port, status), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(StatusLineAs("root", Port, status), "HTTP/1.1 200 OK");
  // An administrator who relays to another account on purpose turns it off.
  rules.SameUser = false;
  Server->SetAdmissionRules(rules);
  EXPECT_EQ(StatusLineAs("nobody", Port), "HTTP/1.1 101 Switching Protocols");
}

}  // namespace
}  // namespace mervane
