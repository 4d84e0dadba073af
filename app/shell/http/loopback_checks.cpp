/*
 * Decides from a request's Host, Origin and token texts whether a loopback server may go on with
 * it. The combined check looks at the peer first and the token second, and both rest on the small
 * comparers above them. Nothing is kept between calls, so they need no set order.
 */
#include "app/shell/http/loopback_checks.hpp"

#include <fmt/format.h>

#include "app/shell/http/http_request.hpp"

namespace tq::http {

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string with_port = fmt::format(":{}", port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    // The sizes must add up, so nothing may follow the port: for 8080, "localhost:8080" is 9 + 5
    // characters and passes, "localhost:80801" is one too long.
    if (host.size() == name.size() + with_port.size() && iequals(host.substr(0, name.size()), name) &&
        host.substr(name.size()) == with_port) {
      return true;
    }
    if (port == 80 && iequals(host, name)) return true;
  }
  return false;
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  return origin.size() > scheme.size() && iequals(origin.substr(0, scheme.size()), scheme) &&
         host_allowed(origin.substr(scheme.size()), port);
}

bool token_matches(std::string_view given, std::string_view expected) {
  // Must come before the loop, which takes its index modulo the expected size.
  if (expected.empty()) return false;
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Differences gather in diff without an early return, so the time does not show where the
    // first wrong byte is. The modulo keeps the index in range when the given token is longer.
    diff |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return diff == 0;
}

LoopbackVerdict check_loopback_peer(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                                    std::uint16_t port, LoopbackRules rules) {
  if (!host || !host_allowed(*host, port)) return LoopbackVerdict::Forbidden;
  if (origin && !(rules.own_origin_allowed && origin_allowed(*origin, port))) return LoopbackVerdict::Forbidden;
  return LoopbackVerdict::Allowed;
}

bool token_accepted(std::optional<std::string_view> given, std::string_view expected, LoopbackRules rules) {
  if (rules.token_optional && expected.empty()) return true;
  return given && token_matches(*given, expected);
}

LoopbackVerdict check_loopback_request(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                                       std::optional<std::string_view> given_token, std::string_view expected_token,
                                       std::uint16_t port, LoopbackRules rules) {
  // A foreign peer hears Forbidden even when its token is wrong too.
  if (const auto peer = check_loopback_peer(host, origin, port, rules); peer != LoopbackVerdict::Allowed) return peer;
  return token_accepted(given_token, expected_token, rules) ? LoopbackVerdict::Allowed : LoopbackVerdict::Unauthorized;
}

}  // namespace tq::http
