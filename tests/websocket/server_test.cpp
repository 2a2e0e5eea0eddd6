/*
 * Runs a real server on a loopback port and drives it with raw clients, checking both the bytes on
 * the wire and the events the fixture records. A test opens a client, sends frames or loose bytes,
 * and pumps the main thread until the expected text stands in Events; ReadFrame and Open pump
 * while they wait. Events and Added keep growing during a test, so loops that expect the same text
 * again clear Events first. Helper threads take over what would block while the main thread has to
 * pump, and are joined before the locals they use go away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/resident_memory.h"
#include "tests/websocket/raw_client.h"
#include "tests/websocket/server_fixture.h"
#include "websocket/frame_codec.h"
#include "websocket/frame_decoder.h"
#include "websocket/handshake.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TRawClient;
using TWebSocketServerTest = test::TServerFixture<>;

// The letters repeat every 26 bytes, which divides none of the sizes used for large pieces: losing
// 65536 bytes shifts the text by 16 letters, so a comparison notices a missing or misplaced piece.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(TWebSocketServerTest, HandshakeAnswersWithTheAcceptKeyAndFillsTheConnection) {
  TRawClient client;
  std::string head = client.Open(Port, "Origin: http://127.0.0.1\r\nCookie: c=1\r\n");
  EXPECT_EQ(head, SwitchingProtocolsResponse(TRawClient::SampleKey, "-", "-"));
  // The literal is the RFC's own answer to the sample key; it checks the accept value
  // independently of SwitchingProtocolsResponse, which built the expectation above.
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  ASSERT_TRUE(WaitEvent("open"));
  ASSERT_EQ(Added.size(), 1u);
  auto held = Added[0].lock();
  ASSERT_TRUE(held);
  auto& c = *held;
  EXPECT_TRUE(dynamic_cast<TMyWebSocketServerConnection*>(&c));
  EXPECT_EQ(c.ResourceName, "/chat");
  EXPECT_EQ(c.Host, "127.0.0.1");
  EXPECT_EQ(c.Port, std::to_string(Port));
  EXPECT_EQ(c.Origin, "http://127.0.0.1");
  EXPECT_EQ(c.Cookie, "c=1");
  EXPECT_EQ(c.Protocol, "-");
  EXPECT_EQ(c.Extension, "-");
  EXPECT_EQ(c.Version, 13);
  EXPECT_EQ(c.Headers.Value("upgrade"), "websocket");
  EXPECT_TRUE(c.HandshakeDone);

  TRawClient offering;
  head = offering.Open(Port,
                       "Sec-WebSocket-Protocol: chat, superchat\r\n"
                       "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n");
  // One subprotocol, the first offered: a client must refuse an answer
  // naming several.
  EXPECT_NE(head.find("\r\nSec-WebSocket-Protocol: chat\r\n"), std::string::npos) << head;
  EXPECT_NE(
      head.find("\r\nSec-WebSocket-Extensions: permessage-deflate;client_max_window_bits=15\r\n"),
      std::string::npos);
}

TEST_F(TWebSocketServerTest, InvalidRequestsAreClosedWithoutAResponse) {
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string rest = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  // Apart from the empty first line, each request spoils one thing in an otherwise valid upgrade:
  // in turn the HTTP version, the missing Host, a key that is too short, the WebSocket version,
  // the Upgrade token and the Connection token. A refusal therefore points to one check.
  const std::vector<std::string> requests = {
      "\r\n",
      "GET /chat HTTP/1.0\r\nHost: a\r\n" + key + rest + "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET /chat HTTP/1.1\r\n" + key + rest + "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET /chat HTTP/1.1\r\nHost: a\r\nSec-WebSocket-Key: Zm9v\r\n" + rest +
          "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET /chat HTTP/1.1\r\nHost: a\r\n" + key + rest + "Sec-WebSocket-Version: 14\r\n\r\n",
      "GET /chat HTTP/1.1\r\nHost: a\r\n" + key +
          "Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET /chat HTTP/1.1\r\nHost: a\r\n" + key +
          "Upgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Version: 13\r\n\r\n",
  };
  for (const auto& request : requests) {
    // A valid request first: what it leaves behind must not help the next one.
    TRawClient good;
    EXPECT_FALSE(good.Open(Port).empty());
    TRawClient bad;
    ASSERT_TRUE(bad.Connect(Port));
    bad.Socket.SendString(request);
    EXPECT_EQ(bad.ReadToEnd(), "") << request;
  }
  TRawClient overlong;
  ASSERT_TRUE(overlong.Connect(Port));
  // The request line passes one mebibyte without a line end. It is sent from a thread of its own
  // because the send may block, while this thread reads until the server closes.
  std::thread sender(
      [&] { overlong.Socket.SendString("GET /" + std::string(0x100000 + 16, 'a')); });
  EXPECT_EQ(overlong.ReadToEnd(), "");
  sender.join();
  Settle();
  // One open for the good client of each of the seven requests; an eighth would mean that a bad
  // request got through.
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "open"), 7);
}

// A server whose hook answers with a chosen status.
class TStatusServer : public TMyWebSocketServer {
 public:
  using TMyWebSocketServer::TMyWebSocketServer;
  std::atomic<int> Status{101};

 protected:
  TWebSocketConnectionClass SelectConnectionClass(TTcpSocket& s, THeaderTable& h,
                                                  const std::string& r, const std::string& host,
                                                  const std::string& port, const std::string& o,
                                                  const std::string& c, int& httpResult,
                                                  std::string& p, std::string& e) override {
    // The base class runs first, so the connection class and the out parameters come from the
    // ordinary choice; only the status is then replaced.
    auto chosen =
        TMyWebSocketServer::SelectConnectionClass(s, h, r, host, port, o, c, httpResult, p, e);
    httpResult = Status;
    return chosen;
  }
};

using TStatusServerTest = test::TServerFixture<TStatusServer>;

TEST_F(TStatusServerTest, AStatusOtherThan101GivesTheTwoErrorLines) {
  int requests = 0;
  Server->OnHandshakeRequest = [&](TWebSocketServer&, TTcpSocket&, const THeaderTable& headers,
                                   const std::string& resource, const std::string&,
                                   const std::string&, const std::string&, const std::string&,
                                   int httpResult, const std::string&, const std::string&) {
    ++requests;
    EXPECT_EQ(resource, "/chat");
    EXPECT_EQ(headers.Value("sec-websocket-version"), "13");
    EXPECT_EQ(httpResult, Server->Status.load());
  };
  for (auto [status, bytes] : std::vector<std::pair<int, std::string>>{
           {403, "HTTP/1.1 403 Forbidden\r\n403 Forbidden\r\n\r\n"},
           {299, "HTTP/1.1 299 unknown code: 299\r\n299 unknown code: 299\r\n\r\n"}}) {
    Server->Status = status;
    TRawClient client;
    ASSERT_TRUE(client.Connect(Port));
    // Open would stop at the first empty line; reading to the end shows that nothing follows the
    // two error lines.
    client.Socket.SendString(TRawClient::Request(Port));
    std::string all;
    // Off the main thread ReadToEnd waits in place, which leaves the main thread free to pump
    // until the request hook has run.
    std::thread reader([&] { all = client.ReadToEnd(); });
    PumpUntil([&] { return requests == (status == 403 ? 1 : 2); });
    reader.join();
    EXPECT_EQ(all, bytes);
  }
  Settle();
  EXPECT_FALSE(HasEvent("open"));
}

TEST_F(TWebSocketServerTest, FramesOfEveryLengthFormInBothDirections) {
  TRawClient client;
  ASSERT_FALSE(client.Open(Port).empty());
  ASSERT_TRUE(WaitEvent("open"));
  // Lengths up to 125 fit in the second byte, 126 to 65535 take two more bytes and larger ones
  // eight, so the sizes sit on both sides of each change.
  for (std::size_t size : {0u, 125u, 126u, 65535u, 65536u, 200000u}) {
    std::string payload = Pattern(size);
    client.SendFrame(0x82, payload);
    ASSERT_TRUE(WaitEvent("read 2 " + std::to_string(size))) << size;
    EXPECT_EQ(ReadData.back(), payload);

    Server->BroadcastText(payload);
    std::string expectedHeader =
        EncodeFrameHeader(TFrame{.Code = OpText, .Data = {}}, static_cast<std::uint32_t>(size));
    std::string header, body;
    // ReadFrame would accept the length in any form, so the header is read from the socket
    // directly and compared byte for byte.
    ASSERT_EQ(
        client.Socket.RecvBuffer(header, static_cast<std::int32_t>(expectedHeader.size()), 5000),
        0);
    EXPECT_EQ(header, expectedHeader) << size;
    ASSERT_EQ(client.Socket.RecvBuffer(body, static_cast<std::int32_t>(size), 5000), 0);
    EXPECT_EQ(body, payload);
    // The line's ping follows it; answered, the next line gets one too.
    std::uint8_t byte0 = 0;
    std::string ping;
    // Off, so that ReadFrame hands out the ping instead of answering it and waiting for the next
    // frame. It stays off for the later sizes.
    client.AnswerPings = false;
    ASSERT_TRUE(client.ReadFrame(byte0, ping)) << size;
    EXPECT_EQ(byte0, 0x89) << size;
    client.SendFrame(0x8A, ping);
  }
  // The masked example of RFC 6455, and non-minimal length forms.
  client.Socket.SendString(std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
  ASSERT_TRUE(WaitEvent("read 1 5"));
  EXPECT_EQ(ReadData.back(), "Hello");
  // A length of zero in the two-byte form, then a length of one in the eight-byte form. The
  // explicit sizes of 8 and 15 are needed because a zero byte would end a plain literal.
  client.Socket.SendString(std::string("\x81\xfe\x00\x00\x01\x02\x03\x04", 8));
  client.Socket.SendString(
      std::string("\x82\xff\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00Z", 15));
  ASSERT_TRUE(WaitEvent("read 2 1"));
  EXPECT_EQ(ReadData.back(), "Z");
  EXPECT_TRUE(HasEvent("read 1 0"));
}

TEST_F(TWebSocketServerTest, ProtocolErrorsCloseWithTheirCodes) {
  // Byte0 holds the final bit, three reserved bits and the opcode: 0x81 is a final text frame,
  // 0x01 a text fragment and 0xc1 final text with RSV1. This local type hides the codec's TFrame
  // inside the test.
  struct TFrame {
    std::uint8_t Byte0;
    std::string Payload;
    bool Masked = true;
  };
  struct TCase {
    std::vector<TFrame> Frames;
    int Code;
    std::string Reason;
  };
  auto close = [](int code, const std::string& reason = "") { return ClosePayload(code, reason); };
  const std::vector<TCase> cases = {
      {{{0x81, "Hello", false}}, 1002, ""},  // unmasked
      {{{0x83, "x"}}, 1003, "Unknown data type: 3"},
      {{{0x8b, ""}}, 1003, "Unknown data type: 11"},
      {{{0x80, "c"}}, 1002, "Unknown continuaton"},
      {{{0x89, std::string(126, 'p')}}, 1002, ""},  // control frame over 125 bytes
      {{{0x09, "p"}}, 1002, ""},                    // fragmented control frame
      {{{0x01, "a"}, {0x81, "b"}}, 1002, ""},       // new message inside a fragmented one
      {{{0x01, "a"}, {0x02, "b"}}, 1002, ""},
      {{{0xa1, "x"}}, 1002, ""},  // RSV2
      {{{0x91, "x"}}, 1002, ""},  // RSV3
      {{{0xc1, "x"}}, 1002, ""},  // RSV1 with no extension agreed
      {{{0x88, "A"}}, 1002, ""},  // close payload of one byte
      {{{0x88, close(999)}}, 1002, ""},
      {{{0x88, close(1004)}}, 1002, ""},
      {{{0x88, close(1005)}}, 1002, ""},
      {{{0x88, close(1006)}}, 1002, ""},
      {{{0x88, close(1015)}}, 1002, ""},
      {{{0x88, close(1016)}}, 1002, ""},
      {{{0x88, close(2999)}}, 1002, ""},
      {{{0x88, close(5000)}}, 1002, ""},
      {{{0x88, close(1000, "\xff\xfe")}}, 1007, ""},      // reason not UTF-8
      {{{0x88, close(1000, "\xed\xa0\x80")}}, 1007, ""},  // a surrogate
  };
  for (const auto& c : cases) {
    Events.clear();
    const std::string event = "close " + std::to_string(c.Code) + " '" + c.Reason + "' local";
    TRawClient client;
    ASSERT_FALSE(client.Open(Port).empty());
    // Only the last frame of a case breaks a rule; one before it sets up the state, such as an
    // open message that a second text frame then interrupts.
    for (const auto& f : c.Frames) client.SendFrame(f.Byte0, f.Payload, f.Masked);
    std::uint8_t byte0 = 0;
    std::string payload;
    ASSERT_TRUE(client.ReadFrame(byte0, payload)) << event;
    EXPECT_EQ(byte0, 0x88) << event;
    EXPECT_EQ(payload, ClosePayload(c.Code, c.Reason)) << event;
    EXPECT_EQ(client.ReadToEnd(), "") << "nothing follows the close frame";
    EXPECT_TRUE(WaitEvent(event)) << event;
  }
  Settle();
  EXPECT_TRUE(PumpUntil([&] { return Registered() == 0; })) << "every connection unregistered";
}

TEST_F(TWebSocketServerTest, FramesWithinTheRulesAreTaken) {
  // Codes a peer may send are answered with themselves; compressed frames are
  // let through once permessage-deflate was agreed.
  for (int code : {1000, 1003, 1007, 1014, 3000, 4999}) {
    Events.clear();
    TRawClient client;
    ASSERT_FALSE(client.Open(Port).empty());
    client.SendFrame(0x88, ClosePayload(code, "Карта"));
    std::uint8_t byte0 = 0;
    std::string payload;
    ASSERT_TRUE(client.ReadFrame(byte0, payload)) << code;
    // The answer repeats the code but leaves out the reason, which appears only in the event.
    EXPECT_EQ(payload, ClosePayload(code, "")) << code;
    EXPECT_TRUE(WaitEvent("close " + std::to_string(code) + " 'Карта' peer"));
  }
  Events.clear();
  TRawClient deflating;
  ASSERT_FALSE(deflating.Open(Port, "Sec-WebSocket-Extensions: permessage-deflate\r\n").empty());
  deflating.SendFrame(0xc1, "\xf2\x48\x05\x00");
  // RSV1 marks only the first frame of a message, so this fragment carries it and the continuation
  // after it does not.
  deflating.SendFrame(0x41, "\x01");
  deflating.SendFrame(0x80, "\x02");
  // The continuation comes last; its arrival shows that both compressed frames before it were let
  // through, and its one byte is counted as sent, not inflated.
  EXPECT_TRUE(WaitEvent("read 0 1"));
  EXPECT_FALSE(HasEvent("close 1002 '' local"));
}

TEST_F(TWebSocketServerTest, FragmentedTextGoesThroughItsContinuations) {
  TRawClient client;
  ASSERT_FALSE(client.Open(Port).empty());
  // The first 0x80 has the final bit set and ends the message "ab" plus "cde", so the next one has
  // nothing to continue and brings the close.
  client.SendFrame(0x01, "ab");
  client.SendFrame(0x89, "p");  // a control frame between the fragments
  client.SendFrame(0x80, "cde");
  client.SendFrame(0x80, "f");
  ASSERT_TRUE(WaitEvent("close 1002 'Unknown continuaton' local"));
  std::vector<std::string> reads;
  for (const auto& e : Events)
    if (e.rfind("read", 0) == 0) reads.push_back(e);
  EXPECT_EQ(reads, (std::vector<std::string>{"read 1 2", "read 9 1", "read 0 3"}));
}

TEST_F(TWebSocketServerTest, PingIsAnsweredByAPong) {
  // Has to be set before the client connects: the fixture attaches OnFrameWritten in the add event
  // and only if this is true.
  RecordWritten = true;
  TRawClient client;
  ASSERT_FALSE(client.Open(Port).empty());
  client.SendFrame(0x89, "abc");
  std::uint8_t byte0 = 0;
  std::string payload;
  ASSERT_TRUE(client.ReadFrame(byte0, payload));
  EXPECT_EQ(byte0, 0x8A);
  EXPECT_EQ(payload, "abc");
  EXPECT_TRUE(WaitEvent("read 9 3"));
  EXPECT_TRUE(WaitEvent("written 10 3"));
  client.SendFrame(0x8A, "unasked");
  EXPECT_TRUE(WaitEvent("read 10 7"));
}

TEST_F(TWebSocketServerTest, BroadcastWhileAPongAwaitsItsWrittenEventDoesNotDeadlock) {
  RecordWritten = true;
  TRawClient client;
  ASSERT_FALSE(client.Open(Port).empty());
  ASSERT_TRUE(WaitEvent("open"));
  client.SendFrame(0x89, "abc");
  // Without pumping: the loop writes the pong and posts OnFrameWritten, which
  // waits for the main thread; the broadcast must still go out at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Server->BroadcastText("meanwhile");
  std::uint8_t byte0 = 0;
  std::string payload;
  ASSERT_TRUE(client.ReadFrame(byte0, payload));
  EXPECT_EQ(byte0, 0x8A);
  ASSERT_TRUE(client.ReadFrame(byte0, payload));
  EXPECT_EQ(payload, "meanwhile");
  EXPECT_TRUE(WaitEvent("written 10 3"));
  EXPECT_TRUE(WaitEvent("written 1 9"));
}

// The loop meets a reset while frames wait, inside a write, while broadcasts
// keep coming.
TEST_F(TWebSocketServerTest, AResetWhileFramesWaitAndBroadcastsFollowEndsTheConnection) {
  const std::string chunk = Pattern(64 * 1024);
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TRawClient client;
    ASSERT_FALSE(client.Open(Port).empty());
    // Added is never cleared here, so run 0 waits for one entry, run 1 for two.
    ASSERT_TRUE(PumpUntil([&] { return Added.size() == static_cast<std::size_t>(run) + 1; }));
    auto connection = Added.back().lock();
    ASSERT_TRUE(connection);
    // The client reads nothing: broadcasts until frames wait in the queue.
    for (int i = 0; i < 400 && connection->QueuedBytes() == 0; ++i) {
      Server->BroadcastText(chunk);
      // The loop writes it: one at a time, so the queue starts below its bound.
      PumpUntil([&] { return connection->QueuedBytes() > 0; }, std::chrono::milliseconds(2));
    }
    ASSERT_GT(connection->QueuedBytes(), 0u);
    // Given up so that the test's own reference does not keep the connection alive past the reset.
    connection.reset();
    client.Socket.Abort();
    client.Socket.CloseSocket();
    for (int i = 0; i < 20; ++i) Server->BroadcastText("after the reset");
    ASSERT_TRUE(PumpUntil([&] { return Registered() == 0; }, std::chrono::seconds(10)));
  }
}

TEST_F(TWebSocketServerTest, SendsOfAnotherThreadAroundThePeersCloseWriteNothingAfterIt) {
  TRawClient client;
  ASSERT_FALSE(client.Open(Port).empty());
  ASSERT_TRUE(WaitEvent("open"));
  auto connection = Added.at(0).lock();
  ASSERT_TRUE(connection);
  // A thread of its own sends while the peer's close arrives: each send
  // reaches the loop in turn, and none may follow the close frame.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      connection->SendText("late");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  client.SendFrame(0x88, std::string("\x03\xe8", 2));
  ASSERT_TRUE(WaitEvent("close 1000 '' peer"));
  stop = true;
  sender.join();
  connection->SendText("after");  // refused on the loop
  connection.reset();
  // The answering close frame is the last thing on the wire.
  const std::string answer("\x88\x02\x03\xe8", 4);
  std::string rest = client.ReadToEnd();
  ASSERT_GE(rest.size(), answer.size());
  EXPECT_EQ(rest.substr(rest.size() - answer.size()), answer) << "the close frame comes last";
  // Before it: "late" lines, each one followed by the ping that asks whether
  // it was read, while that is unanswered.
  const std::string late("\x81\x04late", 6);
  // ReadToEnd answers no pings, so the pings stay in the bytes and this one text has to fit them
  // all.
  const std::string ping = EncodeFrame(TFrame{.Code = OpPing, .Data = "mervane/1"}).Bytes;
  std::string_view before(rest.data(), rest.size() - answer.size());
  while (!before.empty()) {
    // The assertion also keeps the loop finite: each pass takes off one whole frame, 6 bytes for a
    // line, or ends the test.
    ASSERT_TRUE(before.starts_with(late) || before.starts_with(ping)) << rest;
    before.remove_prefix(before.starts_with(late) ? late.size() : ping.size());
  }
}

TEST_F(TWebSocketServerTest, PeerCloseIsAnsweredWithItsCodeThenTheConnectionCloses) {
  // A close without a payload has no code: it is reported as 1005, a value that may not be sent,
  // so the answering frame is empty too.
  for (auto [payload, event, answer] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {std::string("\x03\xe8", 2) + "bye", "close 1000 'bye' peer", ClosePayload(1000, "")},
           {"", "close 1005 '' peer", ""}}) {
    TRawClient client;
    ASSERT_FALSE(client.Open(Port).empty());
    client.SendFrame(0x88, payload);
    ASSERT_TRUE(WaitEvent(event));
    // Sent after the close has been handled; it must not appear between the answering frame and
    // the end of the stream.
    Server->BroadcastText("after close");
    std::uint8_t byte0 = 0;
    std::string got;
    ASSERT_TRUE(client.ReadFrame(byte0, got)) << event;
    EXPECT_EQ(byte0, 0x88);
    EXPECT_EQ(got, answer);
    EXPECT_EQ(client.ReadToEnd(), "") << "the TCP connection closes, no later message";
  }
}

TEST_F(TWebSocketServerTest, DroppedConnectionIsReportedAs1006) {
  for (bool insideHeader : {false, true}) {
    Events.clear();
    TRawClient client;
    ASSERT_FALSE(client.Open(Port).empty());
    ASSERT_TRUE(WaitEvent("open"));
    // One byte of a two-byte header, so the connection drops inside a frame; the report has to be
    // the same as for a drop between frames.
    if (insideHeader) client.Socket.SendString("\x81");
    client.Socket.CloseSocket();
    EXPECT_TRUE(WaitEvent("close 1006 '' peer")) << insideHeader;
  }
  EXPECT_TRUE(PumpUntil([&] { return Registered() == 0; }));
}

TEST_F(TWebSocketServerTest, AStoppingServerSaysGoingAwayToEveryOpenConnection) {
  std::vector<std::unique_ptr<TRawClient>> clients(3);
  for (auto& client : clients) {
    client = std::make_unique<TRawClient>();
    ASSERT_FALSE(client->Open(Port).empty());
  }
  ASSERT_TRUE(PumpUntil([&] { return Registered() == clients.size(); }));
  // Taken before the stop, so that the test can still see the thread finish.
  auto done = Server->Handle();
  const auto start = std::chrono::steady_clock::now();
  Server->StopThread();
  for (auto& client : clients) {
    std::uint8_t byte0 = 0;
    std::string got;
    ASSERT_TRUE(client->ReadFrame(byte0, got));
    EXPECT_EQ(byte0, 0x88);
    EXPECT_EQ(got, ClosePayload(1001, ""));
    EXPECT_EQ(client->ReadToEnd(), "") << "then the TCP connection closes";
  }
  EXPECT_TRUE(PumpUntil([&] { return done->Finished(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(HasEvent("close 1001 '' local")) << "a stop raises no close event";
  // TearDown stops a server only when there is one; without this it would stop this one a second
  // time.
  Server.reset();
}

TEST_F(TWebSocketServerTest, BroadcastReachesEveryOpenConnectionOnly) {
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TRawClient>());
    ASSERT_FALSE(clients.back()->Open(Port).empty());
  }
  ASSERT_TRUE(PumpUntil([&] { return Registered() == 3; }));
  clients[1]->SendFrame(0x88, std::string("\x03\xe8", 2));
  ASSERT_TRUE(WaitEvent("close 1000 '' peer"));
  const std::string cyrillic = "Карта 123,45678";
  Server->BroadcastText(cyrillic);
  Server->BroadcastText("second");
  for (int i : {0, 2}) {
    std::uint8_t byte0 = 0;
    std::string payload;
    ASSERT_TRUE(clients[i]->ReadFrame(byte0, payload));
    EXPECT_EQ(byte0, 0x81);
    EXPECT_EQ(payload, cyrillic);
    // The ping between the two lines is answered and skipped by ReadFrame, so the next frame it
    // hands out is the second line.
    ASSERT_TRUE(clients[i]->ReadFrame(byte0, payload));
    EXPECT_EQ(payload, "second") << int(byte0);
  }
  // Read raw, the whole remaining stream is its own close frame, so neither broadcast reached it.
  EXPECT_EQ(clients[1]->ReadToEnd(), std::string("\x88\x02\x03\xe8", 4));
}

// Each client asks for the next broadcast the moment its 101 arrives (and the
// admission hook takes its time, as a main thread busy elsewhere would): the
// broadcast it asked for, and every broadcast made between the moment it
// joined and that one, must reach it, in order.
TEST_F(TWebSocketServerTest, ClientThatAsksForABroadcastOnIts101MissesNoLine) {
  Restart([](TMyWebSocketServer& s) {
    s.OnBeforeAddConnection = [](TCustomServer&, TCustomConnection&, bool&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    };
  });
  constexpr int Clients = 4, Rounds = 25;
  std::mutex broadcastLock;  // one broadcaster at a time, numbers in order
  int made = 0;
  std::mutex problemsLock;
  std::vector<std::string> problems;
  auto problem = [&](const std::string& text) {
    std::lock_guard<std::mutex> guard(problemsLock);
    problems.push_back(text);
  };
  std::atomic<int> finished{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < Clients; ++t) {
    clients.emplace_back([&, t] {
      for (int round = 0; round < Rounds; ++round) {
        TRawClient client;
        if (client.Open(Port).empty()) {
          problem("no 101");
          break;
        }
        int mine = 0;
        {
          // The lock covers both the number and its broadcast; otherwise 8 could go out before 7
          // and look like a gap.
          std::lock_guard<std::mutex> guard(broadcastLock);
          mine = ++made;
          Server->BroadcastText(std::to_string(mine));
        }
        int last = 0;
        std::uint8_t byte0 = 0;
        std::string payload;
        while (last < mine) {
          if (!client.ReadFrameNow(byte0, payload, 3000)) {
            problem("client " + std::to_string(t) + " missed " + std::to_string(mine) + " (last " +
                    std::to_string(last) + ")");
            break;
          }
          int got = std::stoi(payload);
          // Other clients' broadcasts may come first, so the first number can be any up to its
          // own: with 7 as its own, 5, 6, 7 is right and 5, 7 is a gap.
          if (last != 0 && got != last + 1)
            problem("gap: " + std::to_string(last) + " then " + std::to_string(got));
          last = got;
        }
        if (last != mine) break;
      }
      // Counted after a failure as well, so that the wait below ends without running into its two
      // minutes.
      ++finished;
    });
  }
  EXPECT_TRUE(PumpUntil([&] { return finished == Clients; }, std::chrono::minutes(2)));
  for (auto& c : clients) c.join();
  // The message is built only when the check fails, so front is never called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST_F(TWebSocketServerTest, ClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
  TRawClient stalled, reader;
  ASSERT_FALSE(stalled.Open(Port).empty());
  ASSERT_FALSE(reader.Open(Port).empty());
  ASSERT_TRUE(PumpUntil([&] { return Registered() == 2; }));
  const std::string message = Pattern(64 * 1024);
  std::atomic<int> received{0};
  // Reads on its own thread so that its socket keeps emptying while the main thread broadcasts.
  // ReadFrame answers the pings and does not count them.
  std::thread readerThread([&] {
    std::uint8_t byte0;
    std::string payload;
    while (reader.ReadFrame(byte0, payload, 3000) && payload == message) ++received;
  });
  int sent = 0;
  std::chrono::steady_clock::duration longest{};
  while (!HasEvent("close 1006 '' peer") && sent < 400) {
    auto start = std::chrono::steady_clock::now();
    Server->BroadcastText(message);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    ++sent;
    Settle(1);
  }
  // Generous: a broadcast that waited for the stalled client would take the
  // whole send time-out.
  EXPECT_LT(longest, std::chrono::seconds(2));
  EXPECT_GT(sent, 1) << "the stalled client was dropped before it could fill anything";
  EXPECT_TRUE(WaitEvent("close 1006 '' peer"));
  EXPECT_TRUE(PumpUntil([&] { return Registered() == 1; }));
  // One more after the drop shows that the remaining client is still served; received must then
  // equal every message sent, those before the drop included.
  Server->BroadcastText(message);
  ++sent;
  EXPECT_TRUE(PumpUntil([&] { return received == sent; })) << received << " of " << sent;
  // Breaks off the read in progress, so the thread leaves its loop and can be joined.
  reader.Socket.Abort();
  readerThread.join();
}

TEST_F(TWebSocketServerTest, WrittenEventFollowsAFrameOnceItHasFullyLeft) {
  RecordWritten = true;
  TRawClient slow;
  ASSERT_FALSE(slow.Open(Port).empty());
  ASSERT_TRUE(WaitEvent("open"));
  auto connection = Added.at(0).lock();
  ASSERT_TRUE(connection);
  int sent = 0;
  while (connection->QueuedBytes() == 0 && sent < 2000) {
    Server->BroadcastText(Pattern(16 * 1024));
    ++sent;
    // The loop writes it: one at a time, so the queue starts below its bound.
    PumpUntil([&] { return connection->QueuedBytes() > 0; }, std::chrono::milliseconds(2));
  }
  connection.reset();
  // Opcode 1 and 16384 bytes. Events is touched only on the main thread, so this may be called
  // between pumps without a lock.
  auto written = [&] { return std::count(Events.begin(), Events.end(), "written 1 16384"); };
  Settle(200);
  EXPECT_LT(written(), sent) << "a queued frame has not left yet";
  // The drain runs beside the pump: the queued frames leave only as the client reads, and their
  // events are recorded only as the main thread pumps.
  std::thread drain([&] {
    std::uint8_t byte0;
    std::string payload;
    for (int i = 0; i < sent; ++i) slow.ReadFrameNow(byte0, payload, 5000);
  });
  EXPECT_TRUE(PumpUntil([&] { return written() == sent; })) << written() << " of " << sent;
  drain.join();
}

// Resident memory of this process now.
std::size_t Resident() {
  return bench::ResidentBytes();
}

TEST_F(TWebSocketServerTest, MessagesPastOneMebibyteAreRefusedWith1009) {
  const std::size_t limit = TFrameDecoder::DefaultMaxMessageSize;
  // A message of exactly the limit, in fragments, is taken.
  {
    TRawClient client;
    ASSERT_FALSE(client.Open(Port).empty());
    // The second half ends the message, so the sum of both, not the size of a frame, stands
    // exactly at the limit.
    client.SendFrame(0x02, Pattern(limit / 2));
    client.SendFrame(0x80, Pattern(limit / 2));
    EXPECT_TRUE(WaitEvent("read 0 " + std::to_string(limit / 2)));
  }
  // A client that really streams 2 GiB, as one frame or in fragments, is cut
  // at the limit while the memory stays flat.
  for (bool fragmented : {false, true}) {
    Events.clear();
    TRawClient client;
    ASSERT_FALSE(client.Open(Port).empty());
    ASSERT_TRUE(WaitEvent("open"));
    const std::size_t before = Resident();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> streamed{0};
    std::thread streamer([&] {
      const std::string piece = Pattern(64 * 1024);
      const std::uint64_t total = 2ull << 30;
      if (!fragmented) {
        // The eight length bytes hold 0x80000000, 2147483648 bytes, the same 2 GiB as total. The
        // next line adds the mask bit to the second byte.
        std::string header("\x82\x7f\x00\x00\x00\x00\x80\x00\x00\x00", 10);
        header[1] = static_cast<char>(0xff);
        header += std::string("\x00\x00\x00\x00", 4);  // a zero key: the bytes go as they are
        client.Socket.SendString(header);
      }
      for (std::uint64_t done = 0; done < total && !stop; done += piece.size()) {
        int rc = 0;
        if (fragmented) {
          // The first piece opens a binary message and the others continue it. None has the final
          // bit, so the limit has to be applied to the running sum of fragments of 65536 bytes.
          std::string frame =
              EncodeFrameHeader(TFrame{.Final = false, .Code = done == 0 ? 2 : 0, .Data = {}},
                                static_cast<std::uint32_t>(piece.size()));
          frame[1] = static_cast<char>(frame[1] | 0x80);
          frame += std::string(4, '\0') + piece;
          rc = client.Socket.SendString(frame);
        } else {
          rc = client.Socket.SendString(piece);
        }
        // Sending fails once the server has closed, which ends the stream early.
        if (rc != 0) break;
        streamed += piece.size();
      }
    });
    EXPECT_TRUE(WaitEvent("close 1009 '' local")) << fragmented;
    stop = true;
    streamer.join();
    const std::size_t after = Resident();
    // The allowance is wide because bytes count as streamed once the socket takes them, though the
    // server may never read them.
    EXPECT_LT(streamed.load(), 64ull << 20) << "cut early, not after the whole stream";
    // A reading of zero is taken as no figure, and the comparison is left out.
    if (before && after) {
      EXPECT_LT(after, before + (32u << 20)) << "resident memory grew";
    }
  }
}

// The timers' rules are the session's (session_test.cpp); these show that the
// connection sleeps until the session's deadline and acts on it.
TEST_F(TWebSocketServerTest, FrameStalledHalfwayIsClosedWith1002) {
  Restart([](TMyWebSocketServer& s) { s.FrameStallTimeoutMs = 200; });
  TRawClient client;
  ASSERT_FALSE(client.Open(Port).empty());
  // The first header byte alone starts a frame that never goes on. Only the client's sending has
  // stalled, so it can still read the close frame.
  client.Socket.SendString("\x81");
  EXPECT_TRUE(WaitEvent("close 1002 '' local"));
  std::uint8_t byte0 = 0;
  std::string payload;
  ASSERT_TRUE(client.ReadFrame(byte0, payload));
  EXPECT_EQ(byte0, 0x88);
  EXPECT_EQ(payload, ClosePayload(1002, ""));
}

TEST_F(TWebSocketServerTest, SilentClientIsPingedAndDroppedWhenNothingComesBack) {
  Restart([](TMyWebSocketServer& s) {
    s.PingIntervalMs = 200;
    s.PingTimeoutMs = 300;
  });
  RecordWritten = true;
  // The silent client keeps AnswerPings on, yet answers nothing: a ping is answered only inside a
  // frame read, and the test never reads a frame from it.
  TRawClient answering, silent;
  answering.AnswerPings = false;  // by hand, below
  ASSERT_FALSE(answering.Open(Port).empty());
  ASSERT_FALSE(silent.Open(Port).empty());
  ASSERT_TRUE(PumpUntil([&] { return Registered() == 2; }));
  std::atomic<bool> stop{false};
  std::atomic<int> pings{0};
  std::thread ponger([&] {
    std::uint8_t byte0;
    std::string payload;
    while (!stop) {
      if (!answering.ReadFrameNow(byte0, payload, 100)) continue;
      if (byte0 == 0x89) {
        ++pings;
        answering.SendFrame(0x8A, payload);
      }
    }
  });
  EXPECT_TRUE(WaitEvent("close 1006 '' peer"));
  // Three answered pings 200 ms apart outlast the 300 ms time-out, so the client is still
  // connected because of its pongs and not because the test looked early.
  EXPECT_TRUE(PumpUntil([&] { return Registered() == 1 && pings >= 3; }))
      << "the answering client stays: " << pings << " pings";
  stop = true;
  ponger.join();
  EXPECT_EQ(Registered(), 1u);
}

}  // namespace
}  // namespace mervane
