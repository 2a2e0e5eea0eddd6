#include "websocket/session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "websocket/frame_codec.h"

namespace mervane {
namespace {

using namespace std::chrono_literals;
using TDue = TWebSocketSession::TDue;
using TPush = TWebSocketSession::TPush;

// A masked client frame with a zero key.
std::string Masked(std::uint8_t byte0, const std::string& payload) {
  std::string frame = EncodeFrameHeader(TFrame{}, static_cast<std::uint32_t>(payload.size()));
  frame[0] = static_cast<char>(byte0);
  frame[1] = static_cast<char>(frame[1] | 0x80);
  return frame + std::string(4, '\0') + payload;
}

std::shared_ptr<const TEncodedFrame> Text(std::size_t size) {
  return std::make_shared<const TEncodedFrame>(
      EncodeFrame(TFrame{.Code = OpText, .Data = std::string(size, 'x')}));
}

const char* Name(TDue due) {
  switch (due) {
    case TDue::Nothing:
      return "-";
    case TDue::Ping:
      return "ping";
    case TDue::PeerSilent:
      return "silent";
    case TDue::SendStalled:
      return "send-stalled";
    case TDue::Unread:
      return "unread";
    case TDue::FrameStalled:
      return "frame-stalled";
  }
  return "?";
}

// Runs a script on a session with the default limits and a fake clock that
// starts at 0. Steps, separated by blanks:
//   @<ms>        the clock moves to ms (and Due is asked; its answer is logged)
//   in:<name>    bytes arrive: frame (a whole text frame), pong (an empty
//                one), answer:<n> (the pong to the session's n-th line ping),
//                byte (the first byte of a frame), half (a header and part
//                of its payload), rest (what half left out)
//   push:<n>     an n-byte text frame (a line) is queued; logged:
//                queued/refused/overflow
//   took:<n>     the socket takes n bytes; logged: how many items left whole
//   held:<n>     the system holds n bytes for the client now
// Every time the clock moves, the session's NextDeadline is checked against
// Due on a copy: nothing before it, something at it.
std::string RunScript(const std::string& script, TWebSocketSession::TLimits limits = {}) {
  const TWebSocketSession::TTime zero{};
  TWebSocketSession session(limits, true, false, zero);
  TWebSocketSession::TTime now = zero;
  std::ostringstream log;
  std::istringstream steps(script);
  std::string step;
  while (steps >> step) {
    if (step[0] == '@') {
      now = zero + std::chrono::milliseconds(std::stoll(step.substr(1)));
      TWebSocketSession::TTime next = session.NextDeadline();
      if (next > now) {
        TWebSocketSession early = session;
        EXPECT_EQ(early.Due(now), TDue::Nothing) << step << ": due before its deadline";
      }
      TWebSocketSession atDeadline = session;
      EXPECT_NE(atDeadline.Due(std::max(now, next)), TDue::Nothing)
          << step << ": nothing due at the deadline";
      log << Name(session.Due(now)) << ' ';
    } else if (step.rfind("in:", 0) == 0) {
      const std::string what = step.substr(3);
      const std::string whole = Masked(0x81, "hello");
      std::string bytes = what == "frame"               ? whole
                          : what == "pong"              ? Masked(0x8A, "")
                          : what.starts_with("answer:") ? Masked(0x8A, "mervane/" + what.substr(7))
                          : what == "byte"              ? whole.substr(0, 1)
                          : what == "half"              ? whole.substr(0, 8)
                                                        : whole.substr(8);
      session.Received(bytes, now);
      TFrame frame;
      // As the connection does: each pong goes to the outgoing half.
      while (session.Next(frame) == TFrameDecoder::TStatus::Frame)
        if (frame.Code == OpPong) session.Pong(frame.Data, now);
    } else if (step.rfind("push:", 0) == 0) {
      TPush result = session.Push(Text(std::stoul(step.substr(5))), 0, now);
      log << (result == TPush::Queued    ? "queued"
              : result == TPush::Refused ? "refused"
                                         : "overflow")
          << ' ';
    } else if (step.rfind("took:", 0) == 0) {
      std::vector<TWebSocketSession::TItem> done;
      session.Took(std::stoul(step.substr(5)), now, done);
      log << done.size() << ' ';
    } else if (step.rfind("held:", 0) == 0) {
      session.Held(std::stoul(step.substr(5)));
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }
  std::string out = log.str();
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(Session, TimersOnAFakeClock) {
  struct TCase {
    const char* Name;
    std::string Script;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"a silent client is pinged, then taken for gone", "@29999 @30000 @59999 @60000",
       "- ping - silent"},
      {"any answer to the ping keeps it", "@30000 @40000 in:pong @69999 @70000", "ping - - ping"},
      {"a whole frame starts nothing", "@1000 in:frame @11000 @30999 @31000", "- - - ping"},
      {"a frame header stalled halfway: 1002 after 10 s of silence", "@5000 in:byte @14999 @15000",
       "- - frame-stalled"},
      {"a payload stalled halfway", "@1000 in:half @10999 @11000", "- - frame-stalled"},
      {"a byte every 29 s does not keep a half frame open", "in:byte @9999 @10000",
       "- frame-stalled"},
      {"the rest of the frame ends the stall", "in:half @9000 in:rest @18999 @39000", "- - ping"},
      {"a queue that makes no progress for 10 s",
       "push:100 in:answer:1 @5000 took:10 @14999 @15000", "queued - 0 - send-stalled"},
      {"an emptied queue cannot stall", "push:100 @9000 took:113 in:answer:1 @20000",
       "queued - 2 -"},
      {"the stall clock starts when something waits", "@15000 push:100 @24999 @25000",
       "- queued - send-stalled"},
      // A line left unread, however much the system's buffers took of it:
      // the ping that follows it is not answered.
      {"a line the client has not read 10 s after it went", "@1000 push:10 took:23 @10999 @11000",
       "- queued 2 - unread"},
      {"the ping's answer ends the wait", "push:10 took:23 @9000 in:answer:1 @29999 @39000",
       "queued 2 - - ping"},
      {"any other pong is no answer to it", "push:10 took:23 in:pong in:answer:2 @10000",
       "queued 2 unread"},
      {"one ping out at a time; lines meanwhile get the next at the answer",
       "push:10 push:10 took:100 @5000 in:answer:1 took:100 @14999 @15000",
       "queued queued 3 - 1 - unread"},
      {"no line since the answer: nothing more to wait for",
       "push:10 took:23 in:answer:1 @25000 in:frame @40000", "queued 2 - -"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.Script), c.Expected) << c.Name;
}

TEST(Session, QueueBoundsAndOrder) {
  TWebSocketSession::TLimits small;
  small.MaxQueuedBytes = 1000;
  struct TCase {
    const char* Name;
    std::string Script;
    std::string Expected;
  };
  // A 100-byte text frame is 102 bytes on the wire; 996 is 1000 with its
  // 4-byte header.
  const std::vector<TCase> cases = {
      {"up to the bound is taken", "push:996 push:0", "queued overflow"},
      {"past the bound the client is dropped and nothing more is taken", "push:500 push:500 push:1",
       "queued overflow refused"},
      {"what leaves makes room", "push:500 took:504 push:900", "queued 1 queued"},
      // A line's ping (11 bytes) follows the first line.
      {"items leave whole, in order", "push:10 push:10 push:10 took:11 took:2 took:23",
       "queued queued queued 0 1 2"},
      {"what the system holds for the client counts too", "held:800 push:100 held:990 push:0",
       "queued overflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunScript(c.Script, small), c.Expected) << c.Name;
}

TEST(Session, PendingBytesAreTheQueueInOrderWhateverTheSocketTakes) {
  const TWebSocketSession::TTime zero{};
  TWebSocketSession session({}, true, false, zero);
  std::string expected;
  // The handshake's answer comes first; its bytes are no frame, though its
  // first byte 'H' has the low bits of a close opcode.
  auto answer = std::make_shared<TEncodedFrame>();
  answer->Bytes = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  answer->Raw = true;
  expected += answer->Bytes;
  ASSERT_EQ(session.Push(answer, 0, zero), TPush::Queued);
  for (std::size_t size : {0u, 5u, 200u, 70000u}) {
    auto frame = Text(size);
    // The first frame's header went out already, straight from the sender.
    std::size_t sent = size == 5 ? 2 : 0;
    expected += frame->Bytes.substr(sent);
    // The first line is followed by the session's ping; the others wait
    // for its answer.
    if (size == 0) expected += EncodeFrame(TFrame{.Code = OpPing, .Data = "mervane/1"}).Bytes;
    ASSERT_EQ(session.Push(frame, sent, zero), TPush::Queued);
  }
  EXPECT_EQ(session.QueuedBytes(), expected.size());
  std::string wire;
  std::vector<TWebSocketSession::TItem> done;
  for (std::size_t step = 1; session.HasQueued(); step = step * 3 % 1021 + 1) {
    std::string_view pending = session.Pending();
    std::size_t n = std::min(step, pending.size());
    wire.append(pending.substr(0, n));
    session.Took(n, zero, done);
  }
  EXPECT_EQ(wire, expected);
  EXPECT_EQ(done.size(), 6u);
  EXPECT_EQ(done.front(), answer);
  EXPECT_EQ(session.QueuedBytes(), 0u);
}

TEST(Session, NothingFollowsACloseFrame) {
  const TWebSocketSession::TTime zero{};
  auto close =
      std::make_shared<const TEncodedFrame>(EncodeFrame(TWebSocketSession::CloseAnswer(1000)));
  for (bool atOnce : {false, true}) {
    TWebSocketSession session({}, true, false, zero);
    if (atOnce)
      EXPECT_EQ(session.WroteAtOnce(*close, zero), TPush::Queued);
    else
      EXPECT_EQ(session.Push(close, 0, zero), TPush::Queued);
    EXPECT_TRUE(session.CloseQueued());
    EXPECT_FALSE(session.Accepts());
    EXPECT_EQ(session.Push(Text(1), 0, zero), TPush::Refused) << atOnce;
    EXPECT_EQ(session.QueuedBytes(), atOnce ? 0u : close->Bytes.size());
  }
  EXPECT_EQ(TWebSocketSession::CloseAnswer(1000).Data, ClosePayload(1000, ""));
  EXPECT_EQ(TWebSocketSession::CloseAnswer(1005).Data, "");
}

TEST(Session, FrameRulesComeFromTheDecoder) {
  const TWebSocketSession::TTime zero{};
  struct TCase {
    std::string Input;
    int Code;
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      // An unknown opcode is refused before its length, here 2^63 - 1, is looked at.
      {std::string("\x83\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 10), 1003, "Unknown data type: 3"},
      {std::string("\x8f\x80", 2), 1003, "Unknown data type: 15"},
      {Masked(0x80, "c"), 1002, "Unknown continuaton"},
      {std::string("\x81\x01x", 3), 1002, ""},  // not masked
  };
  for (const auto& c : cases) {
    TWebSocketSession session({}, true, false, zero);
    session.Received(c.Input, zero);
    TFrame frame;
    EXPECT_EQ(session.Next(frame), TFrameDecoder::TStatus::Failed) << c.Reason;
    EXPECT_EQ(session.ErrorCode(), c.Code) << c.Reason;
    EXPECT_EQ(session.ErrorReason(), c.Reason);
    // A failed decoder holds nothing a stall could be reported for.
    EXPECT_EQ(session.Due(zero + 30s), TDue::Ping);
  }
}

}  // namespace
}  // namespace mervane
