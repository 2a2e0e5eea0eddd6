// Fuzzes the frame decoder directly (the first input byte chooses the size of
// the pieces it is fed, so headers arrive split), then a connection's session
// with no thread or socket: the input is a script of received bytes, clock
// steps, queued frames and bytes the socket takes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "websocket/frame_decoder.h"
#include "websocket/session.h"

namespace {

using mervane::TFrame;
using mervane::TFrameDecoder;
using mervane::TWebSocketSession;

void FuzzDecoder(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  TFrameDecoder decoder;
  decoder.Rsv1Allowed = data[0] & 0x80;
  // A small bound, so that the message limit is reached too.
  decoder.MaxMessageSize = 4096;
  const std::size_t piece = (data[0] & 0x7F) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  TFrame frame;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    decoder.Feed(input.substr(at, piece));
    for (;;) {
      auto status = decoder.Next(frame);
      if (status == TFrameDecoder::TStatus::Failed) return;
      if (status == TFrameDecoder::TStatus::NeedMore) break;
      if (frame.Data.size() > decoder.MaxMessageSize) __builtin_trap();
      if (frame.Code >= 8 && frame.Code <= 10 && (!frame.Final || frame.Data.size() > 125))
        __builtin_trap();
      if (!mervane::IsKnownOpcode(frame.Code)) __builtin_trap();
    }
    if (decoder.Buffered() > decoder.MaxMessageSize + 14 + piece) __builtin_trap();
  }
}

// The frames a step may queue (encoded once: the fuzzer's time goes to the
// session, not to making frames): text of 37 bytes times the index, every
// third a close frame.
const std::vector<TWebSocketSession::TItem>& Frames() {
  static const std::vector<TWebSocketSession::TItem> frames = [] {
    std::vector<TWebSocketSession::TItem> made;
    for (std::size_t i = 0; i < 32; ++i)
      made.push_back(std::make_shared<const mervane::TEncodedFrame>(
          mervane::EncodeFrame(TFrame{.Code = i % 3 == 2 ? mervane::OpClose : mervane::OpText,
                                      .Data = std::string(i % 3 == 2 ? i : i * 37, 'x')})));
    return made;
  }();
  return frames;
}

// Each step is one byte of the input: its low three bits choose what
// happens, the rest (and, for bytes, the next ones) how much.
void FuzzSession(const std::uint8_t* data, std::size_t size) {
  TWebSocketSession::TLimits limits;
  limits.MaxQueuedBytes = 4096;
  TWebSocketSession::TTime now{};
  TWebSocketSession session(limits, true, size > 0 && (data[0] & 1), now);
  std::vector<TWebSocketSession::TItem> done;
  bool failed = false;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::size_t amount = op >> 3;
    switch (op & 7) {
      case 0:
      case 1: {  // bytes arrive
        std::size_t n = std::min(amount + 1, size - at);
        session.Received(std::string_view(reinterpret_cast<const char*>(data) + at, n), now);
        at += n;
        TFrame frame;
        for (;;) {
          auto status = session.Next(frame);
          if (status == TFrameDecoder::TStatus::NeedMore) break;
          if (status == TFrameDecoder::TStatus::Failed) {
            failed = true;
            if (session.ErrorCode() < 1000) __builtin_trap();
            break;
          }
          if (frame.Code >= 8 && frame.Data.size() > 125) __builtin_trap();
        }
        break;
      }
      case 2:  // the clock steps, from a millisecond to about 40 s
        now += std::chrono::milliseconds(1LL << (amount / 2));
        break;
      case 3:  // a frame is queued, part of it written straight away
        session.Push(Frames()[amount], amount % 4 == 1 && !session.HasQueued() ? 1 : 0, now);
        break;
      case 4: {  // the socket takes some of what waits
        std::string_view pending = session.Pending();
        session.Took(std::min(pending.size(), amount * 53), now, done);
        done.clear();
        break;
      }
      case 5:
        session.EndSending();
        break;
      default: {  // the clock is asked; nothing may be due before the deadline
        const auto next = session.NextDeadline();
        const auto due = session.Due(now);
        if (now < next && due != TWebSocketSession::TDue::Nothing) __builtin_trap();
        if (due == TWebSocketSession::TDue::FrameStalled && failed) __builtin_trap();
        break;
      }
    }
    if (session.QueuedBytes() > limits.MaxQueuedBytes) __builtin_trap();
    if (session.QueuedBytes() > 0 && session.Pending().empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzDecoder(data, size);
  FuzzSession(data, size);
  return 0;
}
