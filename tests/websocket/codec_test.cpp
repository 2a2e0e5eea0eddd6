/*
 * Checks the text and byte functions beneath the WebSocket handshake and framing against fixed
 * expected values, with no socket or server involved. Raw header lines go through THeaderTable,
 * CheckUpgradeRequest turns the table into a verdict and a filled TUpgradeRequest, and
 * SwitchingProtocolsResponse is compared byte for byte. SHA-1 and Base64 are tested separately
 * because the accept key is built from both. Frames are compared as hex text, so a failure shows
 * the exact bytes. The tests share no state, only the small helpers that print bytes and edit
 * header lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "websocket/base64.h"
#include "websocket/frame_codec.h"
#include "websocket/handshake.h"
#include "websocket/header_table.h"
#include "websocket/sha1.h"

namespace mervane {
namespace {

// Gives two lower-case digits per byte, high half first: 0xe8 becomes 14 and 8, so "e8". The loop
// variable is unsigned because a signed char of 0x80 or more would make the index negative.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Sha1Hex(std::string_view data) {
  // The digest must stay in a named local: the view below only points into it, and Hex copies the
  // bytes out before it goes away.
  auto d = Sha1(data);
  return Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

TEST(Sha1, StandardVectors) {
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // 1000000 bytes are exactly 15625 blocks of 64, so this runs the block loop at length and then
  // puts the padding in a block of its own.
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Lengths around the padding boundary (55, 56, 64 bytes).
  EXPECT_EQ(Sha1Hex(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
  // SHA-1 padding needs one marker byte and an eight-byte length. 55 + 9 = 64 still fits one
  // block, 56 + 9 = 65 spills into a second, and 64 bytes of data leave the padding a whole block.
  EXPECT_EQ(Sha1Hex(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
  EXPECT_EQ(Sha1Hex(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST(Base64, StandardVectorsAndStrictDecoding) {
  // Lengths 0 to 6 go through each padding form twice. The last vector reaches both ends of the
  // alphabet: ff fe 00 splits into 63, 63, 56, 0, giving "//4A". Its length is passed explicitly
  // because the zero byte would otherwise end the string early.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : vectors) {
    const std::string& plainBytes = plain;
    EXPECT_EQ(EncodeBase64(plainBytes), encoded);
    std::string decoded;
    EXPECT_TRUE(DecodeBase64(encoded, decoded)) << encoded;
    EXPECT_EQ(decoded, plainBytes);
  }
  std::string out;
  // In turn: a length that is no multiple of four, a symbol after padding, a lone symbol holding
  // only six bits, a character outside the alphabet, padding in front, padding before the last
  // group, and a blank inside.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg==", "Zm 9v"})
    EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
}

TEST(Handshake, AcceptKeyOfTheRfcSample) {
  // The key is hashed as the text that was sent, not decoded first, together with the protocol's
  // fixed GUID. The 20-byte SHA-1 digest then gives 28 Base64 characters.
  EXPECT_EQ(WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, StatusPhrases) {
  // Phrases are compared exactly, including case and the older "Time-out" spelling. The last four
  // codes have no phrase and fall back to text carrying the number, negative ones included.
  const std::vector<std::pair<int, std::string>> table = {{100, "Continue"},
                                                          {101, "Switching Protocols"},
                                                          {203, "Non-Authoritative Information"},
                                                          {307, "Temporary Redirect"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {408, "Request Time-out"},
                                                          {414, "Request-URI Too Large"},
                                                          {416, "Requested range not satisfiable"},
                                                          {504, "Gateway Time-out"},
                                                          {306, "unknown code: 306"},
                                                          {418, "unknown code: 418"},
                                                          {299, "unknown code: 299"},
                                                          {-5, "unknown code: -5"}};
  for (const auto& [code, phrase] : table) EXPECT_EQ(HttpStatusText(code), phrase) << code;
}

TEST(HeaderTable, TrimsLowerCasesAndMergesRepeatedHeaders) {
  THeaderTable t;
  t.AddLine("Connection: keep-alive");
  // Blanks before the name and before the colon, the tab, and the trailing control character must
  // all be trimmed away.
  t.AddLine("  CONNECTION :\tUpgrade \x01");
  t.AddLine("Origin:");
  t.AddLine("origin: http://a");
  t.AddLine("  Odd Line Without Colon ");
  // Only the first colon separates name from value; later ones belong to the value.
  t.AddLine("X: a:b");
  EXPECT_EQ(t.Value("connection"), "keep-alive,Upgrade");
  EXPECT_EQ(t.Value("Origin"), "http://a") << "an empty first value takes the next without a comma";
  EXPECT_EQ(t.Value("odd line without colon"), "Odd Line Without Colon");
  EXPECT_EQ(t.Value("x"), "a:b");
  EXPECT_FALSE(t.Has("cookie"));
  // Entries stand in order of first appearance, not sorted: "origin" comes before "odd line". A
  // repeated header keeps its first place, and no line break follows the last entry.
  EXPECT_EQ(t.Text(),
            "connection=keep-alive,Upgrade\r\norigin=http://a\r\n"
            "odd line without colon=Odd Line Without Colon\r\nx=a:b");
}

TEST(Handshake, ExtensionNegotiation) {
  // An offer of client_max_window_bits without a value is answered with 15, a repeated parameter
  // keeps its first value, and the blank after a semicolon is dropped. Both "-" and an empty offer
  // come back unchanged.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"permessage-deflate; client_max_window_bits",
       "permessage-deflate;client_max_window_bits=15"},
      {"-", "-"},
      {"a=1; a=2", "a=1"},
      {"", ""},
      {"permessage-deflate; server_max_window_bits=10",
       "permessage-deflate;server_max_window_bits=10"},
      {"x-webkit-deflate-frame", "x-webkit-deflate-frame"}};
  for (const auto& [offer, list] : table) EXPECT_EQ(NegotiateExtensions(offer), list) << offer;
}

TEST(FrameCodec, BigEndianAndHeaderForms) {
  // The second argument is a minimum count of hex digits, not bytes: 4 gives two bytes and 16
  // gives eight. 70000 is 0x11170, five digits, which is filled up to six and so takes three
  // bytes.
  EXPECT_EQ(Hex(EncodeBigEndian(1000, 4)), "03e8");
  EXPECT_EQ(Hex(EncodeBigEndian(70000, 4)), "011170") << "more digits when the value needs them";
  EXPECT_EQ(Hex(EncodeBigEndian(70000, 16)), "0000000000011170");
  EXPECT_EQ(Hex(EncodeFrameHeader(TFrame{.Code = OpText, .Data = {}}, 5)), "8105");
  // Lengths above 125 no longer fit the second byte: 0x7e announces a 16-bit length, here 300 =
  // 0x012c, and 0x7f a 64-bit one. The cases at 125, 126, 65535 and 65536 pin both sides of each
  // switch.
  EXPECT_EQ(Hex(EncodeFrameHeader(TFrame{.Code = OpBinary, .Data = {}}, 300)), "827e012c");
  EXPECT_EQ(Hex(EncodeFrameHeader(TFrame{.Code = OpBinary, .Data = {}}, 70000)),
            "827f0000000000011170");
  // With Final off and no Code given, the first byte holds just the three reserved bits, 0x40 +
  // 0x20 + 0x10 = 0x70, over opcode 0.
  EXPECT_EQ(Hex(EncodeFrameHeader(
                TFrame{.Final = false, .Rsv1 = true, .Rsv2 = true, .Rsv3 = true, .Data = {}}, 125)),
            "707d");
  EXPECT_EQ(Hex(EncodeFrameHeader(TFrame{.Code = OpText, .Data = {}}, 126)), "817e007e");
  EXPECT_EQ(Hex(EncodeFrameHeader(TFrame{.Code = OpText, .Data = {}}, 65535)), "817effff");
  EXPECT_EQ(Hex(EncodeFrameHeader(TFrame{.Code = OpText, .Data = {}}, 65536)),
            "817f0000000000010000");
  EXPECT_EQ(Hex(EncodeFrameHeader(TFrame{.Code = OpClose, .Data = {}}, 2) + ClosePayload(1000, "")),
            "880203e8");
  // A control frame may carry at most 125 bytes, so after the two-byte code only 123 of the 200
  // reason bytes remain.
  EXPECT_EQ(ClosePayload(1000, std::string(200, 'r')).size(), 125u);

  // An encoded frame gives its flags, opcode and payload back from its bytes.
  TEncodedFrame encoded = EncodeFrame(TFrame{.Final = false,
                                             .Rsv1 = true,
                                             .Rsv3 = true,
                                             .Code = OpBinary,
                                             .Data = std::string("\0ab", 3)});
  TFrame back = encoded.Frame();
  // 0x52 is Rsv1 (0x40) + Rsv3 (0x10) + binary (0x02). The next byte is the length 3 with the mask
  // bit clear, and the payload's leading zero byte must survive.
  EXPECT_EQ(Hex(encoded.Bytes),
            "520300"
            "6162");
  EXPECT_EQ(encoded.Code(), OpBinary);
  EXPECT_TRUE(!back.Final && back.Rsv1 && !back.Rsv2 && back.Rsv3);
  EXPECT_EQ(back.Code, OpBinary);
  EXPECT_EQ(back.Data, std::string("\0ab", 3));

  int code = 0;
  std::string reason;
  // The literal is split because 'b' is a hex digit: written together, the escape would run on
  // into "bye".
  ParseClosePayload(
      "\x03\xe8"
      "bye",
      code, reason);
  EXPECT_EQ(code, 1000);
  EXPECT_EQ(reason, "bye");
  // Without two bytes there is no code, so 1005 (no status received) must replace the 1000 left
  // from the call before. A single byte is kept as the reason.
  ParseClosePayload("", code, reason);
  EXPECT_EQ(code, 1005);
  ParseClosePayload("A", code, reason);
  EXPECT_EQ(code, 1005);
  EXPECT_EQ(reason, "A");
}

// A request that passes every check; each case changes one thing.
struct TRequestCase {
  // Printed when the case fails, since all cases share one expectation.
  std::string Name;
  std::string RequestLine;
  // Raw header lines, parsed through THeaderTable::AddLine like those in the table's own test.
  std::vector<std::string> Lines;
  TUpgradeCheck Expected;
};

// The key decodes to 16 bytes, the length the protocol asks for. The version is a parameter
// because several cases differ in nothing else.
std::vector<std::string> GoodLines(const std::string& version = "13") {
  return {"Host: example:8072", "Upgrade: websocket", "Connection: Upgrade",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: " + version};
}

// Matches the prefix only at the start of a line and with its exact case, so removing "Upgrade"
// leaves "Connection: Upgrade" in place. It works on its own copy of the list.
std::vector<std::string> Without(std::vector<std::string> lines, const std::string& prefix) {
  std::erase_if(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  return lines;
}

// Appends without replacing. To change a header, take it out with Without first; otherwise the
// table joins both values with a comma.
std::vector<std::string> With(std::vector<std::string> lines, const std::string& line) {
  lines.push_back(line);
  return lines;
}

TEST(Handshake, RequestChecksInTheirOrder) {
  const std::string get = "GET /chat HTTP/1.1";
  // Some rows are less plain than their names: "Zm9v" is valid Base64 but only three bytes long,
  // ":80" has nothing before the colon, and the merged Connection reaches the check as
  // "keep-alive,Upgrade", so the word must be found within a list.
  const std::vector<TRequestCase> cases = {
      {"valid", get, GoodLines(), TUpgradeCheck::Valid},
      {"lower-case request line", "get /chat http/1.1", GoodLines(), TUpgradeCheck::Valid},
      {"empty request line", "", GoodLines(), TUpgradeCheck::EmptyRequestLine},
      {"HTTP/1.0", "GET /chat HTTP/1.0", GoodLines(), TUpgradeCheck::NotGetHttp11},
      {"POST", "POST /chat HTTP/1.1", GoodLines(), TUpgradeCheck::NotGetHttp11},
      {"no host", get, Without(GoodLines(), "Host"), TUpgradeCheck::NoHost},
      {"empty host", get, With(Without(GoodLines(), "Host"), "Host:  "), TUpgradeCheck::NoHost},
      {"host only a port", get, With(Without(GoodLines(), "Host"), "Host: :80"),
       TUpgradeCheck::NoHost},
      {"no key", get, Without(GoodLines(), "Sec-WebSocket-Key"), TUpgradeCheck::BadKey},
      {"short key", get, With(Without(GoodLines(), "Sec-WebSocket-Key"), "Sec-WebSocket-Key: Zm9v"),
       TUpgradeCheck::BadKey},
      {"key not Base64", get,
       With(Without(GoodLines(), "Sec-WebSocket-Key"),
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ!!"),
       TUpgradeCheck::BadKey},
      {"version 6", get, GoodLines("6"), TUpgradeCheck::BadVersion},
      {"version 14", get, GoodLines("14"), TUpgradeCheck::BadVersion},
      {"version text", get, GoodLines("thirteen"), TUpgradeCheck::BadVersion},
      {"no version", get, Without(GoodLines(), "Sec-WebSocket-Version"), TUpgradeCheck::BadVersion},
      {"version 7", get, GoodLines("7"), TUpgradeCheck::Valid},
      {"version 8", get, GoodLines("8"), TUpgradeCheck::Valid},
      {"upgrade other", get, With(Without(GoodLines(), "Upgrade"), "Upgrade: h2c"),
       TUpgradeCheck::NotWebSocketUpgrade},
      {"upgrade case", get, With(Without(GoodLines(), "Upgrade"), "Upgrade: WebSocket"),
       TUpgradeCheck::Valid},
      {"connection without upgrade", get,
       With(Without(GoodLines(), "Connection"), "Connection: keep-alive"),
       TUpgradeCheck::NoConnectionUpgrade},
      {"connection merged", get,
       With(With(Without(GoodLines(), "Connection"), "Connection: keep-alive"),
            "Connection: Upgrade"),
       TUpgradeCheck::Valid},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, as repeated headers would merge with those of the case before.
    THeaderTable headers;
    for (const auto& line : c.Lines) headers.AddLine(line);
    TUpgradeRequest request;
    EXPECT_EQ(CheckUpgradeRequest(c.RequestLine, headers, request), c.Expected) << c.Name;
  }
}

TEST(Handshake, RequestValuesAndAbsentMarkers) {
  // The default request line has doubled blanks and a blank inside the resource, and must still
  // pass. The lambda returns a value, so it has to use EXPECT: ASSERT works only in functions
  // returning void.
  auto check = [](std::vector<std::string> lines, const std::string& line = "GET  /a b  HTTP/1.1") {
    THeaderTable headers;
    for (const auto& l : lines) headers.AddLine(l);
    TUpgradeRequest request;
    EXPECT_EQ(CheckUpgradeRequest(line, headers, request), TUpgradeCheck::Valid);
    return request;
  };
  TUpgradeRequest r = check(GoodLines(), "GET /chat?x=1 HTTP/1.1");
  EXPECT_EQ(r.ResourceName, "/chat?x=1");
  EXPECT_EQ(r.Host, "example");
  EXPECT_EQ(r.Port, "8072");
  EXPECT_EQ(r.Version, 13);
  // "-" marks a header that was absent, as opposed to one sent with an empty value, which gives an
  // empty string further down.
  EXPECT_EQ(r.Origin, "-");
  EXPECT_EQ(r.Protocol, "-");
  EXPECT_EQ(r.ExtensionOffer, "-");
  EXPECT_EQ(r.Cookie, "-");

  r = check(With(Without(GoodLines(), "Host"), "Host: localhost"));
  EXPECT_EQ(r.Host, "localhost");
  // With no colon in Host, Port holds the whole text, so it need not be a number.
  EXPECT_EQ(r.Port, "localhost");
  // The split is at the first colon, which for a bracketed IPv6 address lies inside the brackets.
  r = check(With(Without(GoodLines(), "Host"), "Host: [::1]:8072"));
  EXPECT_EQ(r.Host, "[");
  EXPECT_EQ(r.Port, ":1]:8072");

  // With both origin headers present the version decides: 8 takes Sec-WebSocket-Origin and 13
  // takes Origin, whatever their order.
  auto lines = GoodLines("8");
  for (const char* l : {"Origin: http://o13", "Sec-WebSocket-Origin: http://o8"})
    lines.push_back(l);
  EXPECT_EQ(check(lines).Origin, "http://o8");
  lines = GoodLines("13");
  for (const char* l : {"Origin: http://o13", "Sec-WebSocket-Origin: http://o8"})
    lines.push_back(l);
  EXPECT_EQ(check(lines).Origin, "http://o13");

  lines = GoodLines();
  for (const char* l :
       {"Origin:", "Sec-WebSocket-Protocol:", "Cookie:", "Sec-WebSocket-Extensions:"})
    lines.push_back(l);
  r = check(lines);
  EXPECT_EQ(r.Origin, "");
  EXPECT_EQ(r.Protocol, "");
  EXPECT_EQ(r.Cookie, "");
  EXPECT_EQ(r.ExtensionOffer, "");
}

TEST(Handshake, SwitchingProtocolsResponseBytes) {
  // "-" leaves the protocol and extension lines out altogether, while the empty extension list in
  // the next case still writes its header line with no value.
  EXPECT_EQ(SwitchingProtocolsResponse("dGhlIHNhbXBsZSBub25jZQ==", "-", "-"),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_EQ(SwitchingProtocolsResponse("dGhlIHNhbXBsZSBub25jZQ==", "chat, superchat", ""),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "Sec-WebSocket-Protocol: chat, superchat\r\nSec-WebSocket-Extensions: \r\n\r\n");
}

}  // namespace
}  // namespace mervane
