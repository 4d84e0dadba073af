// The request parser of the order interface: heads it takes, heads it refuses, body framing and
// the chunked decoder fed in pieces.
#include "app/shell/http/http_request.hpp"

#include <gtest/gtest.h>

namespace tq::http {
namespace {

TEST(RequestHead, TakesWellFormedHeads) {
  const auto head = parse_head(
      "POST /order?x=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nX-Api-Token:  s3cret \r\nx-api-token: other\r\n"
      "Empty:\r\n\r\n");
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->target, "/order?x=1");  // the query stays part of the target
  EXPECT_EQ(head->minor_version, 1);
  EXPECT_EQ(head->find("x-api-token"), "s3cret");  // the first of its name, trimmed
  EXPECT_EQ(head->find("EMPTY"), "");
  EXPECT_EQ(head->find("origin"), std::nullopt);

  const auto old = parse_head("get / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->method, "get");
  EXPECT_EQ(old->minor_version, 0);
}

TEST(RequestHead, RefusesMalformedHeads) {
  const char* heads[] = {
      "GET /status HTTP/1.1\nHost: a\r\n\r\n",            // bare LF ending the request line
      "GET /status HTTP/1.1\r\nHost: a\rb\r\n\r\n",       // lone CR inside a value
      "GET  /status HTTP/1.1\r\n\r\n",                    // two spaces
      "GET /status HTTP/1.1 \r\n\r\n",                    // trailing space
      "GET /st\x01tus HTTP/1.1\r\n\r\n",                  // control byte in the target
      "GE(T /status HTTP/1.1\r\n\r\n",                    // no token method
      "GET /status HTTP/2.0\r\n\r\n",                     // other version
      "GET /status http/1.1\r\n\r\n",                     // version is case-sensitive
      "GET /status HTTP/1.1\r\nHost : a\r\n\r\n",         // white space before the colon
      "GET /status HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",  // folded line
      "GET /status HTTP/1.1\r\nA: b\x7f\r\n\r\n",         // DEL in a value
      "GET /status HTTP/1.1\r\nNoColon\r\n\r\n",
      "GET /status HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n",  // two Hosts
      "\r\nGET /status HTTP/1.1\r\n\r\n",                    // empty line first
      "\r\n\r\n",
  };
  for (const char* h : heads) EXPECT_FALSE(parse_head(h).has_value()) << h;

  std::string many = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i <= kMaxHeaders; ++i) many += "A: b\r\n";
  EXPECT_FALSE(parse_head(many + "\r\n").has_value());
  EXPECT_FALSE(parse_head("GET /" + std::string(kMaxHeadBytes, 'a') + " HTTP/1.1\r\n\r\n").has_value());
}

TEST(RequestHead, HeadLengthWaitsForTheBlankLine) {
  EXPECT_EQ(head_length("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
  EXPECT_EQ(head_length("GET / HTTP/1.1\r\n\r\nbody"), 18u);
}

TEST(BodyFraming, DeclaredLengthsEncodingsAndConflicts) {
  using K = BodyFraming::Kind;
  struct Case {
    const char* fields;
    std::optional<K> kind;  // none: refused
    std::uint64_t length = 0;
    bool expect = false;
  };
  const Case cases[] = {
      {"", K::None},
      {"Content-Length: 0\r\n", K::Length, 0},
      {"content-length: 1000001\r\n", K::Length, 1000001},
      {"Content-Length: 99999999999999999999999999\r\n", K::Length, UINT64_MAX},  // saturates
      {"Transfer-Encoding: Chunked\r\nExpect: 100-continue\r\n", K::Chunked, 0, true},
      {"Content-Length: 5\r\nExpect: 100-Continue\r\n", K::Length, 5, true},
      {"Content-Length: +5\r\n", std::nullopt},
      {"Content-Length: 5, 5\r\n", std::nullopt},
      {"Content-Length:\r\n", std::nullopt},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", std::nullopt},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", std::nullopt},
      {"Transfer-Encoding: gzip, chunked\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto head = parse_head(std::string("POST /order HTTP/1.1\r\n") + c.fields + "\r\n");
    ASSERT_TRUE(head.has_value()) << c.fields;
    const auto f = body_framing(*head);
    ASSERT_EQ(f.has_value(), c.kind.has_value()) << c.fields;
    if (!f) continue;
    EXPECT_EQ(f->kind, *c.kind) << c.fields;
    EXPECT_EQ(f->length, c.length) << c.fields;
    EXPECT_EQ(f->expect_continue, c.expect) << c.fields;
  }
  const auto old = parse_head("POST /order HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_FALSE(body_framing(*old).has_value());
}

// Feeds `bytes` in pieces of `step` and returns the final status and the decoded body.
std::pair<ChunkedDecoder::Status, std::string> decode(std::string_view bytes, std::size_t step, std::size_t limit) {
  ChunkedDecoder d(limit);
  std::string out;
  auto status = ChunkedDecoder::Status::NeedMore;
  for (std::size_t i = 0; i < bytes.size() && status == ChunkedDecoder::Status::NeedMore; i += step) {
    std::size_t used = 0;
    status = d.feed(bytes.substr(i, step), out, used);
  }
  return {status, out};
}

TEST(ChunkedDecoder, DecodesInAnyPieces) {
  using S = ChunkedDecoder::Status;
  struct Case {
    const char* bytes;
    S status;
    const char* body;
    std::size_t limit = 100;
  };
  const Case cases[] = {
      {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n", S::Done, "hello world"},
      {"A\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", S::Done, "0123456789"},
      {"5\r\nhello\r\n", S::NeedMore, "hello"},
      {"5\r\nhelloX\r\n", S::Malformed, "hello"},  // no CRLF after the data
      {"5\nhello\r\n", S::Malformed, ""},          // bare LF
      {"x\r\n", S::Malformed, ""},
      {"\r\n", S::Malformed, ""},
      {"5\r\nhello\r\n6\r\n world\r\n", S::TooLarge, "hello", 10},       // the second chunk passes the limit
      {"5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n", S::Done, "helloworld", 10},  // exactly the limit
      {"ffffffffffffffffff\r\n", S::TooLarge, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      const auto [status, body] = decode(c.bytes, step, c.limit);
      EXPECT_EQ(status, c.status) << c.bytes << " step " << step;
      if (c.status != S::TooLarge) {
        EXPECT_EQ(body, c.body) << c.bytes << " step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace tq::http
