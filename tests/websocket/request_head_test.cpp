/*
 * Feeds request heads to TRequestHead in different pieces and compares the status, and for a
 * complete head also the request line, the Host header and the bytes left over. A table covers the
 * size bound and the line endings; a second test goes on feeding heads that have already ended or
 * been refused. Each way of feeding gets a fresh TRequestHead, since one keeps its state between
 * calls to Feed.
 */
#include "websocket/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervane {
namespace {

using TStatus = TRequestHead::TStatus;

// A head of exactly size bytes: the request line, a Host header padded to
// fit, the empty line.
std::string HeadOfSize(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nHost: ";
  const std::string end = "\r\n\r\n";
  // The fixed text takes 22 and 4 bytes, so a size of 64 leaves 38 for the host; below 26 the
  // unsigned subtraction would wrap.
  return start + std::string(size - start.size() - end.size(), 'h') + end;
}

struct TCase {
  std::string Name;
  std::string Input;
  TStatus Status;
  std::string Rest;  // Complete only
};

// Each input is fed whole, cut in two at every place (a CR LF cut between its
// bytes among them), and byte by byte: the outcome may not depend on how the
// bytes arrived.
TEST(RequestHead, BoundaryTableWhateverTheReads) {
  constexpr std::size_t Max = 64;
  // The bound counts line ends but not what follows the head: 63 letters with CR LF make 65 bytes
  // and are refused, while a 64-byte head with more after it is complete.
  const std::vector<TCase> cases = {
      {"nothing yet", "", TStatus::NeedMore, ""},
      {"a short head", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", TStatus::Complete, ""},
      {"bytes after the head are kept", "GET / HTTP/1.1\r\nHost: a\r\n\r\n\x81\x80",
       TStatus::Complete, "\x81\x80"},
      {"exactly at the bound", HeadOfSize(Max), TStatus::Complete, ""},
      {"exactly at the bound, more after it", HeadOfSize(Max) + "more", TStatus::Complete, "more"},
      {"one byte over", HeadOfSize(Max + 1), TStatus::TooLong, ""},
      {"an open line as long as the bound", std::string(Max, 'a'), TStatus::NeedMore, ""},
      {"an open line one past the bound", std::string(Max + 1, 'a'), TStatus::TooLong, ""},
      {"the bound reached before the line end", std::string(Max - 1, 'a') + "\r\n",
       TStatus::TooLong, ""},
      {"bare LF ends no line", "GET / HTTP/1.1\nHost: a\n\n", TStatus::NeedMore, ""},
      {"a CR alone ends no line", "GET / HTTP/1.1\rHost: a\r\r", TStatus::NeedMore, ""},
  };
  for (const TCase& c : cases) {
    std::vector<std::vector<std::string>> feeds = {{c.Input}};
    for (std::size_t cut = 1; cut < c.Input.size(); ++cut)
      feeds.push_back({c.Input.substr(0, cut), c.Input.substr(cut)});
    std::vector<std::string> bytes;
    for (char ch : c.Input) bytes.emplace_back(1, ch);
    feeds.push_back(bytes);
    for (std::size_t f = 0; f < feeds.size(); ++f) {
      SCOPED_TRACE(c.Name + ", feed " + std::to_string(f));
      TRequestHead head(Max);
      // An empty input has no single bytes to feed, so this starting value is what its last feed
      // compares.
      TStatus status = TStatus::NeedMore;
      for (const std::string& piece : feeds[f]) status = head.Feed(piece);
      ASSERT_EQ(status, c.Status);
      EXPECT_EQ(head.Status(), c.Status);
      if (c.Status != TStatus::Complete) continue;
      EXPECT_EQ(head.RequestLine(), "GET / HTTP/1.1");
      EXPECT_TRUE(head.Headers().Has("host"));
      EXPECT_EQ(head.Rest(), c.Rest);
    }
  }
}

TEST(RequestHead, AfterTheEndMoreIsRestAndPastTheBoundNothingIsTaken) {
  TRequestHead done(64);
  ASSERT_EQ(done.Feed("GET / HTTP/1.1\r\nHost: a\r\n\r\nab"), TStatus::Complete);
  EXPECT_EQ(done.Feed("cd"), TStatus::Complete);
  EXPECT_EQ(done.Rest(), "abcd");

  TRequestHead tooLong(8);
  // Nine bytes against a bound of eight.
  ASSERT_EQ(tooLong.Feed("GET /aaaa"), TStatus::TooLong);
  EXPECT_EQ(tooLong.Feed("\r\n\r\n"), TStatus::TooLong) << "a head past the bound stays refused";
  EXPECT_EQ(tooLong.RequestLine(), "");
}

}  // namespace
}  // namespace mervane
