// The status answer: which requests get it, what it says and what it never
// lets a client put into it; every other request stays a handshake.
#include "websocket/status_answer.h"

#include <gtest/gtest.h>

#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"

namespace mervane {
namespace {

THeaderTable Headers(std::initializer_list<const char*> lines) {
  THeaderTable headers;
  for (const char* line : lines) headers.AddLine(line);
  return headers;
}

TEST(StatusAnswer, OnlyAPlainGetOfStatusIsAnswered) {
  const THeaderTable plain = Headers({"Host: 127.0.0.1:8072", "Origin: https://a.example"});
  const THeaderTable upgrade = Headers({"Host: 127.0.0.1:8072", "Upgrade: websocket"});
  struct TCase {
    const char* Line;
    const THeaderTable& Headers;
    bool Status;
  };
  for (const TCase& c : {
           TCase{"GET /status HTTP/1.1", plain, true},
           TCase{"GET /status?t=1718 HTTP/1.1", plain, true},
           TCase{"GET /status HTTP/1.0", plain, true},
           TCase{"GET /status HTTP/1.1", upgrade, false},  // a WebSocket on /status
           TCase{"GET / HTTP/1.1", plain, false},
           TCase{"GET /statusx HTTP/1.1", plain, false},
           TCase{"GET /status/ HTTP/1.1", plain, false},
           TCase{"POST /status HTTP/1.1", plain, false},
           TCase{"get /status HTTP/1.1", plain, false},  // methods are case-sensitive
           TCase{"GET /status", plain, false},
           TCase{"GET /status HTTP/2", plain, false},
           TCase{"", plain, false},
       })
    EXPECT_EQ(IsStatusRequest(c.Line, c.Headers), c.Status) << c.Line;
}

TEST(StatusAnswer, NamesTheOriginUnlessItCouldWriteHeaders) {
  const TAgentStatus status{.Name = "Мервейн",
                            .Version = "1.0.1.24",
                            .Reader = TReaderState::Waiting,
                            .Origin = "allowed",
                            .Port = 8073};
  const std::string body =
      R"({"name":"Мервейн","version":"1.0.1.24","reader":"waiting","origin":"allowed","port":8073})";
  EXPECT_EQ(StatusResponse(status, "https://a.example"),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Cache-Control: no-store\r\n"
                "Access-Control-Allow-Origin: https://a.example\r\n"
                "Vary: Origin\r\n"
                "Connection: close\r\n\r\n" +
                body);
  for (const char* origin : {"-", "", "https://a.example\nSet-Cookie: x=1", "a\rb", "a\x7f"})
    EXPECT_EQ(StatusResponse(status, origin).find("Access-Control-Allow-Origin"), std::string::npos)
        << origin;
}

TEST(StatusAnswer, AnOriginThatWouldBeAskedLearnsOnlyThat) {
  TAgentStatus status{.Name = "Мервейн",
                      .Version = "1.0.1.24",
                      .Reader = TReaderState::Connected,
                      .Origin = "ask",
                      .Port = 8073};
  const std::string answer = StatusResponse(status, "https://a.example");
  const std::string body = R"({"origin":"ask"})";
  EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(answer.find("Access-Control-Allow-Origin: https://a.example\r\n"), std::string::npos)
      << "the page reads that it would be asked";
  for (const char* secret : {"1.0.1.24", "8073", "connected", "name"})
    EXPECT_EQ(answer.find(secret), std::string::npos) << secret;
}

TEST(StatusAnswer, ReaderStateWords) {
  EXPECT_STREQ(ReaderStateName(TReaderState::None), "none");
  EXPECT_STREQ(ReaderStateName(TReaderState::Waiting), "waiting");
  EXPECT_STREQ(ReaderStateName(TReaderState::Connected), "connected");
  EXPECT_STREQ(ReaderStateName(TReaderState::Error), "error");
}

using TStatusAnswerServerTest = test::TServerFixture<>;

TEST_F(TStatusAnswerServerTest, AnswersStatusAndLeavesOtherRequestsAsTheyWere) {
  Restart([](TMyWebSocketServer& s) {
    s.StatusName = "Мервейн";
    s.StatusVersion = "1.0.1.24";
    // Somebody can be asked: an unknown page is told "ask".
    s.OnAskOrigin = [](const std::string&, int, std::function<void(TOriginAnswer)>,
                       std::function<void()>&) { return TOriginAnswer::NoAnswer; };
  });
  Server->SetReaderState(TReaderState::Connected);
  TAdmissionRules rules;
  rules.Origins = ParseOriginSet("https://terna.example");
  Server->SetAdmissionRules(rules);
  struct TCase {
    std::string Request;
    std::string Answer;  // the start of what comes back; empty: closed without a word
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(Port) + "\r\n";
  for (const TCase& c : {
           TCase{"GET /status HTTP/1.1\r\n" + host + "Origin: https://terna.example\r\n\r\n",
                 "HTTP/1.1 200 OK\r\n"},
           TCase{"GET /status HTTP/1.1\r\n\r\n", ""},  // no Host, as for a handshake
           // A page on a host renamed to 127.0.0.1 by its DNS: refused as its handshake is.
           TCase{"GET /status HTTP/1.1\r\nHost: terna.example:" + std::to_string(Port) +
                     "\r\nOrigin: https://terna.example\r\n\r\n",
                 "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n"},
           TCase{"GET / HTTP/1.1\r\n" + host + "\r\n", ""},
           TCase{"HEAD /status HTTP/1.1\r\n" + host + "\r\n", ""},
       }) {
    test::TRawClient client;
    ASSERT_TRUE(client.Connect(Port));
    client.Socket.SendString(c.Request);
    std::string got = client.ReadToEnd(3000);
    if (c.Answer.empty()) {
      EXPECT_EQ(got, "") << c.Request;
    } else {
      EXPECT_EQ(got.substr(0, c.Answer.size()), c.Answer) << c.Request;
      if (c.Answer.find(" 200 ") != std::string::npos)
        EXPECT_NE(got.find(R"("reader":"connected","origin":"allowed","port":)" +
                           std::to_string(Port) + "}"),
                  std::string::npos)
            << got;
      else
        EXPECT_EQ(got, c.Answer);
    }
  }
  // Only a page that may connect, or would be asked, may read the answer:
  // the header that lets it read goes to no other page.
  rules.Denied = ParseOriginSet("https://evil.example");
  Server->SetAdmissionRules(rules);
  // A page that would be asked reads that, and nothing about the agent.
  struct TCorsCase {
    std::string Origin;   // "" for none
    std::string Allowed;  // the Access-Control-Allow-Origin sent; "" for none
    bool Whole = true;    // the body tells name, version, reader and port
  };
  for (const TCorsCase& c : {
           TCorsCase{"https://terna.example", "https://terna.example"},
           TCorsCase{"https://new.example", "https://new.example", false},  // would be asked
           TCorsCase{"https://evil.example", ""},                           // refused before
           TCorsCase{"null", ""}, TCorsCase{"file://", ""}, TCorsCase{"https://a.example/x", ""},
           TCorsCase{"", ""},  // a program reads it without the header
       }) {
    test::TRawClient client;
    ASSERT_TRUE(client.Connect(Port));
    client.Socket.SendString("GET /status HTTP/1.1\r\n" + host +
                             (c.Origin.empty() ? "" : "Origin: " + c.Origin + "\r\n") + "\r\n");
    const std::string got = client.ReadToEnd(3000);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.Origin;
    const std::string header = "Access-Control-Allow-Origin: ";
    const std::size_t at = got.find(header);
    EXPECT_EQ(at == std::string::npos
                  ? ""
                  : got.substr(at + header.size(), got.find('\r', at) - at - header.size()),
              c.Allowed)
        << c.Origin;
    const std::string body = got.substr(got.find("\r\n\r\n") + 4);
    if (c.Whole)
      EXPECT_NE(body.find(R"("version":"1.0.1.24","reader":"connected")"), std::string::npos)
          << c.Origin << ": " << body;
    else
      EXPECT_EQ(body, R"({"origin":"ask"})") << c.Origin;
  }

  // An upgrade to /status is a WebSocket like any other.
  test::TRawClient socket;
  std::string request = test::TRawClient::Request(Port);
  request.replace(request.find("GET /chat"), 9, "GET /status");
  ASSERT_TRUE(socket.Connect(Port));
  socket.Socket.SendString(request);
  EXPECT_EQ(socket.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
}

}  // namespace
}  // namespace mervane
