// The loopback HTTP transport's bounds against hostile clients on 127.0.0.1: heads that never end
// are answered 408 and closed after the head deadline while an honest command is answered beside
// them, a body declared too large is refused as soon as its head has come, and uploads past the
// run's total are refused with a text that says why.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "app/shell/http_transport.hpp"
#include "tests/app/shell/http/loopback_client.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
using http::testing::LoopbackSocket;
using http::testing::parse_reply;

const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Limited : testing::AppFixture {
  std::unique_ptr<HttpTransport> http;
  explicit Limited(std::chrono::milliseconds head_deadline, std::uint64_t upload_total = kUploadTotalBytes) {
    HttpOptions o;
    o.token = kToken;
    o.head_deadline = head_deadline;
    o.upload_max_bytes = 1000;
    o.upload_total_bytes = upload_total;
    http = std::make_unique<HttpTransport>(*app, o);
    EXPECT_TRUE(http->start().has_value());
  }
  std::string head(std::string_view method_target, std::string_view more = "") const {
    return fmt::format("{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Tessaran-Token: {}\r\n{}\r\n", method_target,
                       http->port(), kToken, more);
  }
  /// The answer to `request` on a connection of its own (a safety net of 20 s).
  http::testing::Reply ask(const std::string& request) const {
    LoopbackSocket s(http->port());
    if (s.fd() < 0 || !s.send(request)) return {};
    return parse_reply(s.receive(std::chrono::seconds(20), "\r\n\r\n"));
  }
};

TEST(HttpTransportLimits, SlowHeadsAreClosedAfterTheDeadlineWhileAnHonestCommandIsAnswered) {
  Limited s(std::chrono::milliseconds(300));
  std::vector<std::unique_ptr<LoopbackSocket>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<LoopbackSocket>(s.http->port()));
    ASSERT_GE(slow.back()->fd(), 0);
    ASSERT_TRUE(slow.back()->send("POST /ipc/get_settings HTTP/1.1\r\nX-Slow: 1\r\n"));
  }
  const auto honest = s.ask(s.head("POST /ipc/get_settings", "Content-Type: application/json\r\nContent-Length: 2\r\n") + "{}");
  EXPECT_EQ(honest.status, 200) << honest.raw;
  for (auto& socket : slow) {
    const auto cut = parse_reply(socket->receive(std::chrono::seconds(20)));  // until the server closes
    EXPECT_EQ(cut.status, 408) << cut.raw;
  }
}

TEST(HttpTransportLimits, ABodyDeclaredTooLargeIsRefusedAsSoonAsItsHeadHasCome) {
  Limited s(std::chrono::seconds(30));
  struct Case {
    std::string target;
    std::uint64_t length;
    std::string text;
  };
  const Case cases[] = {
      {"POST /ipc/get_settings", std::uint64_t{2} << 30, "payload too large"},
      {"POST /ipc/get_settings", std::uint64_t{1} << 62, "payload too large"},
      {"POST /upload?name=a.png", 1001, "file larger than 1000 bytes"},
  };
  for (const Case& c : cases) {
    // No byte of the body is sent: the answer cannot wait for it.
    const auto reply = s.ask(s.head(c.target, fmt::format("Content-Length: {}\r\n", c.length)));
    EXPECT_EQ(reply.status, 413) << c.target << " " << c.length;
    EXPECT_NE(reply.raw.find("Connection: close"), std::string::npos);
  }
  LoopbackSocket s2(s.http->port());
  ASSERT_TRUE(s2.send(s.head("POST /upload?name=a.png", "Content-Length: 1001\r\n")));
  EXPECT_EQ(parse_reply(s2.receive(std::chrono::seconds(20))).body, "file larger than 1000 bytes");
}

TEST(HttpTransportLimits, UploadsPastTheRunsTotalAreRefusedWithAText) {
  const char* tmp_before = std::getenv("TMPDIR");
  const std::string kept_tmp = tmp_before ? tmp_before : "";
  testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  {
    Limited s(std::chrono::seconds(30), 1500);
    const auto upload = [&](std::size_t bytes, bool chunked) {
      LoopbackSocket socket(s.http->port());
      const std::string body(bytes, 'x');
      const std::string request =
          chunked ? s.head("POST /upload?name=a.png", "Transfer-Encoding: chunked\r\n") +
                        fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", bytes, body)
                  : s.head("POST /upload?name=a.png", fmt::format("Content-Length: {}\r\n", bytes)) + body;
      if (!socket.send(request)) return http::testing::Reply{};
      return parse_reply(socket.receive(std::chrono::seconds(20)));
    };
    EXPECT_EQ(upload(900, false).status, 200);
    const std::string refused =
        "the files sent in this run would pass 1500 bytes in all; restart Tessaran to send more";
    for (bool chunked : {false, true}) {
      const auto past = upload(700, chunked);
      EXPECT_EQ(past.status, 413) << chunked;
      EXPECT_EQ(past.body, refused) << chunked;
    }
    // What was refused does not count: the rest of the total is still there.
    EXPECT_EQ(upload(600, true).status, 200);
  }
  if (kept_tmp.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", kept_tmp.c_str(), 1);
}

}  // namespace
}  // namespace tq::app
