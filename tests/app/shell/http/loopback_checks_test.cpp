// The one set of Host, Origin and token checks with the rules of both loopback servers: names in
// any case, the port exact (left off only for 80), an Origin refused or taken as the server's
// own, and the token never met by an empty expected one unless it is optional.
#include "app/shell/http/loopback_checks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace tq::http {
namespace {

constexpr LoopbackRules kPage{.own_origin_allowed = true, .token_optional = false};
constexpr LoopbackRules kOrders{.own_origin_allowed = false, .token_optional = true};
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kTokenAndMore = kToken + "0";

TEST(LoopbackChecks, OneTableForBothServers) {
  using V = LoopbackVerdict;
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt host, origin, given;
    std::string_view expected;
    std::uint16_t port;
    V page, orders;
  };
  const Case cases[] = {
      // Host: either name in any case, the port exact; port 80 may be left off.
      {"127.0.0.1:8787", {}, kToken, kToken, 8787, V::Allowed, V::Allowed},
      {"LocalHost:8787", {}, kToken, kToken, 8787, V::Allowed, V::Allowed},
      {"localhost", {}, kToken, kToken, 80, V::Allowed, V::Allowed},
      {"localhost:80", {}, kToken, kToken, 80, V::Allowed, V::Allowed},
      {"localhost", {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"127.0.0.1:87870", {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"127.0.0.1:08787", {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"127.0.0.2:8787", {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"evil.example:8787", {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"localhost.evil.example:8787", {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"", {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {{}, {}, kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      // Origin: the page takes its own (scheme and name in any case); the order interface none.
      {"127.0.0.1:8787", "http://127.0.0.1:8787", kToken, kToken, 8787, V::Allowed, V::Forbidden},
      {"127.0.0.1:8787", "HTTP://LOCALHOST:8787", kToken, kToken, 8787, V::Allowed, V::Forbidden},
      {"127.0.0.1:80", "http://localhost", kToken, kToken, 80, V::Allowed, V::Forbidden},
      {"127.0.0.1:8787", "https://127.0.0.1:8787", kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"127.0.0.1:8787", "http://127.0.0.1:1", kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"127.0.0.1:8787", "http://evil.example", kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"127.0.0.1:8787", "null", kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      {"127.0.0.1:8787", "", kToken, kToken, 8787, V::Forbidden, V::Forbidden},
      // The foreign peer is refused before the token is looked at.
      {"evil.example:8787", {}, {}, kToken, 8787, V::Forbidden, V::Forbidden},
      // Tokens: exact bytes; an empty expected token matches nothing unless it is optional.
      {"127.0.0.1:8787", {}, {}, kToken, 8787, V::Unauthorized, V::Unauthorized},
      {"127.0.0.1:8787", {}, "", kToken, 8787, V::Unauthorized, V::Unauthorized},
      {"127.0.0.1:8787", {}, std::string_view(kToken).substr(1), kToken, 8787, V::Unauthorized, V::Unauthorized},
      {"127.0.0.1:8787", {}, kTokenAndMore, kToken, 8787, V::Unauthorized, V::Unauthorized},
      {"127.0.0.1:8787", {}, "1123456789abcdef0123456789abcdef", kToken, 8787, V::Unauthorized, V::Unauthorized},
      {"127.0.0.1:8787", {}, "0123456789abcdef0123456789abcdeF", kToken, 8787, V::Unauthorized, V::Unauthorized},
      {"127.0.0.1:8787", {}, "", "", 8787, V::Unauthorized, V::Allowed},
      {"127.0.0.1:8787", {}, {}, "", 8787, V::Unauthorized, V::Allowed},
      {"127.0.0.1:8787", {}, "anything", "", 8787, V::Unauthorized, V::Allowed},
  };
  for (const Case& c : cases) {
    const std::string what = fmt::format("{} / {} / {} / {}", c.host.value_or("-"), c.origin.value_or("-"),
                                         c.given.value_or("-"), c.expected);
    EXPECT_EQ(check_loopback_request(c.host, c.origin, c.given, c.expected, c.port, kPage), c.page) << what;
    EXPECT_EQ(check_loopback_request(c.host, c.origin, c.given, c.expected, c.port, kOrders), c.orders) << what;
  }
}

TEST(LoopbackChecks, TokenComparison) {
  EXPECT_TRUE(token_matches(kToken, kToken));
  // The comparison goes over every byte of what was given whatever the expected length.
  for (std::string_view given : {"", "0", "0123456789abcdef0123456789abcde", "x123456789abcdef0123456789abcdef",
                                 "0123456789abcdef0123456789abcdex", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(token_matches(given, kToken)) << given;
  }
  EXPECT_FALSE(token_matches("", ""));
  EXPECT_FALSE(token_matches("a", ""));
}

}  // namespace
}  // namespace tq::http
