/*
 * Checks how client bytes become WebSocket frames or a failure with a close code. Masked builds
 * the input frames, and Decode feeds them in pieces to a fresh decoder and turns the results into
 * strings, so a table can compare whole runs. The later tests drive a decoder directly where its
 * settings or leftover state matter, and end with the close code and UTF-8 checks on their own.
 */
#include "websocket/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "websocket/frame_codec.h"

namespace mervane {
namespace {

// A masked client frame (zero key unless given).
std::string Masked(std::uint8_t byte0, const std::string& payload, std::uint32_t key = 0) {
  // The encoder is used only for its length bytes; the first byte is replaced below and the mask
  // bit is added to the second.
  std::string frame = EncodeFrameHeader(TFrame{.Final = false, .Data = {}},
                                        static_cast<std::uint32_t>(payload.size()));
  frame[0] = static_cast<char>(byte0);
  frame[1] = static_cast<char>(frame[1] | 0x80);
  std::uint8_t keyBytes[4] = {static_cast<std::uint8_t>(key >> 24),
                              static_cast<std::uint8_t>(key >> 16),
                              static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
  frame.append(reinterpret_cast<const char*>(keyBytes), 4);
  std::string body = payload;
  // XOR with the same key both masks and unmasks, so the decoder's own helper can produce the
  // masked body.
  Unmask(body, keyBytes);
  return frame + body;
}

// Feeds input in pieces of piece bytes; the opcodes and sizes of the frames
// handed out, then "fail <code> <reason>" or "more".
std::vector<std::string> Decode(const std::string& input, std::size_t piece,
                                std::size_t max = TFrameDecoder::DefaultMaxMessageSize) {
  TFrameDecoder decoder;
  decoder.MaxMessageSize = max;
  std::vector<std::string> out;
  TFrame frame;
  // A piece of 0 would never advance this loop, so callers must pass at least 1.
  for (std::size_t at = 0; at < input.size(); at += piece) {
    decoder.Feed(std::string_view(input).substr(at, piece));
    // One piece can complete several frames, so they are drained until the decoder asks for more.
    // A failure ends the run and leaves the remaining input unfed.
    for (;;) {
      auto status = decoder.Next(frame);
      if (status == TFrameDecoder::TStatus::Failed) {
        out.push_back("fail " + std::to_string(decoder.ErrorCode()) + " " + decoder.ErrorReason());
        return out;
      }
      if (status == TFrameDecoder::TStatus::NeedMore) break;
      out.push_back(std::to_string(frame.Code) + ":" + frame.Data);
    }
  }
  out.push_back("more");
  return out;
}

TEST(FrameDecoder, FramesAndFailuresWhateverTheInputPieces) {
  // 126 bytes is the first size that needs the 16-bit length form, and one more than a control
  // frame may carry, so it serves both the binary and the ping case.
  const std::string big(126, 'b');
  struct TCase {
    std::string Input;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases = {
      // RFC 6455's masked "Hello".
      {std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11), {"1:Hello", "more"}},
      {Masked(0x01, "ab") + Masked(0x89, "p") + Masked(0x80, "c"), {"1:ab", "9:p", "0:c", "more"}},
      {Masked(0x82, big), {"2:" + big, "more"}},
      {Masked(0x81, "x").substr(0, 4), {"more"}},
      {Masked(0x83, "r"), {"fail 1003 Unknown data type: 3"}},
      // An unknown opcode is refused before its length is looked at.
      {std::string("\x8b\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 10),
       {"fail 1003 Unknown data type: 11"}},
      {std::string("\x81\x01x", 3), {"fail 1002 "}},
      {Masked(0x80, "c"), {"fail 1002 Unknown continuaton"}},
      {Masked(0x01, "a") + Masked(0x01, "b"), {"1:a", "fail 1002 "}},
      {Masked(0x89, big), {"fail 1002 "}},
      {Masked(0x0a, ""), {"fail 1002 "}},
      {Masked(0xc1, "x"), {"fail 1002 "}},
      {Masked(0x88, "A"), {"fail 1002 "}},
      {Masked(0x88, ClosePayload(1016, "")), {"fail 1002 "}},
      {Masked(0x88, ClosePayload(1000, "\xc0\xaf")), {"fail 1007 "}},  // overlong '/'
      {Masked(0x88, ClosePayload(1000, "ok")), {"8:" + ClosePayload(1000, "ok"), "more"}},
      // A 64-bit length with its top bit set.
      {std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10), {"fail 1002 "}},
  };
  // Pieces of 1 and 3 bytes split headers, keys and payloads, while the full size delivers
  // everything at once; the outcome must not differ.
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.Input.size()})
      EXPECT_EQ(Decode(c.Input, piece), c.Expected) << "piece " << piece << ": " << c.Expected[0];
}

// With a limit of 16, fragments of 8 + 8 just fit; a third fragment of one byte makes 17 and fails
// with 1009.
TEST(FrameDecoder, MessageSizeCountsEveryFragmentAndFailsAtTheHeader) {
  const std::string half(8, 'h');
  EXPECT_EQ(Decode(Masked(0x02, half) + Masked(0x80, half), 64, 16),
            (std::vector<std::string>{"2:" + half, "0:" + half, "more"}));
  EXPECT_EQ(Decode(Masked(0x02, half) + Masked(0x00, half) + Masked(0x80, "x"), 64, 16),
            (std::vector<std::string>{"2:" + half, "0:" + half, "fail 1009 "}));
  // Only the header of a huge frame is needed to refuse it: nothing is held.
  TFrameDecoder decoder;
  // These ten bytes announce 2147483647 bytes of payload and stop before the masking key.
  decoder.Feed(std::string("\x82\xff\x00\x00\x00\x00\x7f\xff\xff\xff", 10));
  TFrame frame;
  EXPECT_EQ(decoder.Next(frame), TFrameDecoder::TStatus::Failed);
  EXPECT_EQ(decoder.ErrorCode(), 1009);
  EXPECT_EQ(decoder.Buffered(), 0u);
}

// 0xc1 is a final text frame with RSV1 and passes here, though the same byte fails by default;
// 0xc9 is a ping with RSV1 and still fails.
TEST(FrameDecoder, Rsv1OnlyOnDataFramesAfterDeflateWasAgreed) {
  TFrameDecoder decoder;
  decoder.Rsv1Allowed = true;
  decoder.Feed(Masked(0xc1, "z") + Masked(0xc9, "p"));
  TFrame frame;
  ASSERT_EQ(decoder.Next(frame), TFrameDecoder::TStatus::Frame);
  EXPECT_TRUE(frame.Rsv1);
  EXPECT_EQ(decoder.Next(frame), TFrameDecoder::TStatus::Failed);
}

TEST(FrameDecoder, CloseCodesAndUtf8) {
  for (int code = 0; code < 6000; ++code) {
    bool allowed = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                   (code >= 3000 && code <= 4999);
    EXPECT_EQ(IsSendableCloseCode(code), allowed) << code;
  }
  for (const char* valid : {"", "abc", "Карта", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbd"})
    EXPECT_TRUE(IsValidUtf8(valid)) << valid;
  // In order: stray continuation, cut-off sequence, two overlong forms, a surrogate (U+D800), a
  // value past U+10FFFF, a five-byte form, and a byte UTF-8 never uses.
  for (const char* invalid : {"\x80", "\xc3", "\xc0\x80", "\xe0\x80\xaf", "\xed\xa0\x80",
                              "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "a\xffz"})
    EXPECT_FALSE(IsValidUtf8(invalid)) << invalid;
}

}  // namespace
}  // namespace mervane
