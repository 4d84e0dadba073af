#pragma once
// The checks every loopback HTTP server of the application makes before it looks at a route: the
// request names this server in Host, comes from no foreign web page (Origin), and carries the
// token. One set of rules for the order interface and the page's transport; where the two differ
// for their callers, the difference is a field of LoopbackRules, not a second set of checks:
//   - the page is served to a browser, which sends Origin on its own requests, so an Origin that
//     is this server's own passes; the order interface is for programs, so any Origin is refused;
//   - the order interface's token is optional (none configured: no token check); the page's is
//     not, and an empty expected token never matches there.
// Host and Origin names compare ASCII case-insensitively, the port exactly; port 80 may be left
// off. The token is compared in time that depends only on the length of what was given. Works
// on texts only; it knows nothing of sockets or parsing.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tq::http {

/// "127.0.0.1:<port>" or "localhost:<port>" (the name in any case; without ":80" when the port
/// is 80).
bool host_allowed(std::string_view host, std::uint16_t port);
/// "http://" and a Host that host_allowed takes (the scheme in any case).
bool origin_allowed(std::string_view origin, std::uint16_t port);
/// Byte-exact equality in time that depends only on the length of `given`; an empty `expected`
/// never matches.
bool token_matches(std::string_view given, std::string_view expected);

struct LoopbackRules {
  /// An Origin header that is this server's own passes (else any Origin is refused).
  bool own_origin_allowed = false;
  /// An empty expected token means no token check (else it matches nothing).
  bool token_optional = false;
};

enum class LoopbackVerdict { Allowed, Forbidden, Unauthorized };

/// The Host and Origin fields alone: Allowed or Forbidden.
LoopbackVerdict check_loopback_peer(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                                    std::uint16_t port, LoopbackRules rules);
/// The token alone: a missing one is refused unless none is expected and that is allowed.
bool token_accepted(std::optional<std::string_view> given, std::string_view expected, LoopbackRules rules);

/// What one request's fields say: Forbidden (403) for a foreign Host or Origin, looked at first,
/// then Unauthorized (401) for a missing or wrong token. Absent fields are none.
LoopbackVerdict check_loopback_request(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                                       std::optional<std::string_view> given_token, std::string_view expected_token,
                                       std::uint16_t port, LoopbackRules rules);

}  // namespace tq::http
