/*
 * Turns HTTP requests into JSON answers and runs the server that delivers them. A request head
 * goes first to the router set up in OrderApiServer::start, which asks order_body_wanted whether a
 * body is worth reading; either way the answer comes from handle_order_request, which repeats the
 * host, origin and token checks, picks the route and calls the hooks. An order is then parsed,
 * checked for missing files, clamped and handed out, in that order, so a refused order never
 * reaches on_order. The server's callbacks share the token, version and hooks through a raw
 * pointer to the OrderApiServer, which therefore has to outlive the serving loop.
 */
#include "app/automation/order_api/order_api.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "app/shell/http/loopback_checks.hpp"

#include "core/json/json.hpp"

namespace tq::automation {
namespace {

// The answers, each written with its keys in byte order.
struct ErrorAnswer {
  std::string error;
  // Stays at its default when error_answer fills in the text alone; the member order matters to
  // that initializer.
  bool ok = false;
};
struct MissingAnswer {
  std::string error;
  // Lists each path that failed, so a client can correct the order in one go.
  std::vector<std::string> missing;
  bool ok = false;
};
struct AcceptedAnswer {
  // Counts order lines, not copies: two lines with quantities 3 and 5 give 2.
  std::uint64_t accepted = 0;
  bool ok = true;
};
struct VersionAnswer {
  bool ok = true;
  std::string version;
};
struct JobAnswer {
  // Holds a JSON value rather than text, so the status is nested in the answer as JSON and not as
  // a quoted string.
  std::optional<json::Value> job;
  bool ok = true;
};

// The overloads differ only in their tag type, which ties each answer struct to its own
// description. A new member has to be added to the description as well, or it is not written out.
constexpr auto json_description(json::Of<ErrorAnswer>) {
  using namespace tq::json;
  return record<ErrorAnswer>("ErrorAnswer", required("error", &ErrorAnswer::error), required("ok", &ErrorAnswer::ok));
}
constexpr auto json_description(json::Of<MissingAnswer>) {
  using namespace tq::json;
  return record<MissingAnswer>("MissingAnswer", required("error", &MissingAnswer::error),
                               required("missing", &MissingAnswer::missing), required("ok", &MissingAnswer::ok));
}
constexpr auto json_description(json::Of<AcceptedAnswer>) {
  using namespace tq::json;
  return record<AcceptedAnswer>("AcceptedAnswer", required("accepted", &AcceptedAnswer::accepted),
                                required("ok", &AcceptedAnswer::ok));
}
constexpr auto json_description(json::Of<VersionAnswer>) {
  using namespace tq::json;
  return record<VersionAnswer>("VersionAnswer", required("ok", &VersionAnswer::ok),
                               required("version", &VersionAnswer::version));
}
constexpr auto json_description(json::Of<JobAnswer>) {
  using namespace tq::json;
  return record<JobAnswer>("JobAnswer", optional("job", &JobAnswer::job), required("ok", &JobAnswer::ok));
}

// Serves any struct described above. Sorting happens here too, so the key order of an answer does
// not hang on the order in its description.
template <class T>
OrderAnswer answer(int status, const T& body) {
  return {status, json::to_text(body, json::Layout::Compact, /*sorted_keys=*/true)};
}
OrderAnswer error_answer(int status, std::string text) { return answer(status, ErrorAnswer{std::move(text)}); }

// Judges the declared length alone: 1,000,000 bytes pass and 1,000,001 do not. A body framed in
// another way has no length to test here and meets the limit given to ReadBody instead.
bool declared_too_large(const http::BodyFraming& framing) {
  return framing.kind == http::BodyFraming::Kind::Length && framing.length > kMaxOrderBodyBytes;
}

// The checks of every loopback server with the order interface's rules: any Origin is refused
// (it is for programs, never for web pages), and no configured token means no token check.
constexpr http::LoopbackRules kRules{.own_origin_allowed = false, .token_optional = true};

http::Answer json_answer(const OrderAnswer& a) { return {a.status, "application/json", {}, a.body}; }

// Runs the order route from the cheapest check to the dearest and stops at the first failure. The
// declared length comes first, so an oversized order is answered 413 without read_body being
// called.
OrderAnswer order_answer(const http::BodyFraming& framing, const BodyReader& read_body, const OrderApiHooks& hooks) {
  if (declared_too_large(framing)) return error_answer(413, "body too large");
  const auto bytes = read_body();
  if (!bytes) return error_answer(400, "unreadable body");
  auto body = payloads::order_body_from_json(*bytes);
  // The parser's own error text goes back to the client, which tells it what is wrong with the
  // JSON.
  if (!body) return error_answer(400, body.error().text());
  if (body->lines.empty()) return error_answer(400, "no lines");
  // One missing file refuses the whole order: with three lines and one bad path, nothing is
  // accepted and the answer names that path.
  if (auto missing = missing_order_files(body->lines); !missing.empty()) {
    return answer(404, MissingAnswer{"files not found", std::move(missing)});
  }
  // Clamping comes before the hook, so the application never sees a quantity outside 1 to 10000.
  clamp_order_quantities(body->lines);
  // The hook runs before the answer is built, so the client waits for it, and so do later
  // requests, as they are handled one at a time.
  if (hooks.on_order) hooks.on_order(body->lines);
  return answer(200, AcceptedAnswer{body->lines.size()});
}

}  // namespace

std::vector<std::string> missing_order_files(const std::vector<payloads::OrderLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::error_code ec;
    // The error_code overload reports trouble as false instead of throwing, so a path that cannot
    // be examined counts as missing, as does a directory. A relative path is resolved against the
    // working directory of this process.
    if (!std::filesystem::is_regular_file(std::filesystem::path(line.path), ec)) out.push_back(line.path);
  }
  return out;
}

void clamp_order_quantities(std::vector<payloads::OrderLine>& lines) {
  // The explicit type lets the plain int bounds match the unsigned quantity. Examples: 0 becomes
  // 1, 25000 becomes 10000, and 12 stays.
  for (auto& line : lines) line.quantity = std::clamp<std::uint32_t>(line.quantity, 1, 10000);
}

bool token_matches(std::string_view given, std::string_view token) {
  return token.empty() ? given.empty() : http::token_matches(given, token);
}

// Applies the peer half of the checks under the same kRules as refusal, without looking at the
// token.
bool request_is_local(const http::RequestHead& head, std::uint16_t port) {
  return http::check_loopback_peer(head.find("host"), head.find("origin"), port, kRules) ==
         http::LoopbackVerdict::Allowed;
}

namespace {

// The answer a request gets before its route is looked at (403, 401); none when it passes.
std::optional<OrderAnswer> refusal(const http::RequestHead& head, std::uint16_t port, std::string_view token) {
  // There is no default case, so compilers that check enum switches can point out a new verdict. A
  // value outside the three cases falls through to the 403 below, which keeps the unknown case
  // closed.
  switch (http::check_loopback_request(head.find("host"), head.find("origin"), head.find("x-api-token"), token, port,
                                       kRules)) {
    case http::LoopbackVerdict::Allowed: return std::nullopt;
    case http::LoopbackVerdict::Forbidden: return error_answer(403, "forbidden");
    case http::LoopbackVerdict::Unauthorized: return error_answer(401, "invalid token");
  }
  return error_answer(403, "forbidden");
}

// Both comparisons are exact and case-sensitive, so "/order/" is another target and ends in 404.
bool is_order(const http::RequestHead& head) { return head.method == "POST" && head.target == "/order"; }

}  // namespace

bool order_body_wanted(const http::RequestHead& head, const http::BodyFraming& framing, std::uint16_t port,
                       std::string_view token) {
  // These conditions have to agree with handle_order_request: whatever is turned down here must
  // get its answer there without a call to read_body.
  return is_order(head) && !declared_too_large(framing) && !refusal(head, port, token);
}

OrderAnswer handle_order_request(const http::RequestHead& head, const http::BodyFraming& framing,
                                 const BodyReader& read_body, std::uint16_t port, std::string_view token,
                                 std::string_view version, const OrderApiHooks& hooks) {
  // Refusal comes before routing, so a caller without the right token gets 401 for unknown paths
  // too and cannot find out which routes exist.
  if (auto refused = refusal(head, port, token)) return std::move(*refused);
  if (is_order(head)) return order_answer(framing, read_body, hooks);
  if (head.method == "GET" && head.target == "/status") return answer(200, VersionAnswer{true, std::string(version)});
  if (head.method == "GET" && head.target == "/job/status") {
    // An unset hook and a hook with nothing to report give the same answer, a 200 with no job.
    return answer(200, JobAnswer{hooks.job_status ? hooks.job_status() : std::nullopt});
  }
  return error_answer(404, "not found");
}

OrderApiServer::OrderApiServer(std::string token, std::string version, OrderApiHooks hooks)
    : token_(std::move(token)), version_(std::move(version)), hooks_(std::move(hooks)) {}

std::unique_ptr<OrderApiServer> OrderApiServer::start(std::string address, std::string token, std::string version,
                                                      OrderApiHooks hooks, OrderApiLimits limits) {
  // Usable only until hooks is moved into the server object below; log_after takes over from
  // there.
  const auto log = [&](std::string line) {
    if (hooks.log) hooks.log(std::move(line));
  };
  auto listener = http::Listener::bind(address);
  if (!listener) {
    log(fmt::format("[api] failed to bind {}: {}", address, listener.error()));
    return nullptr;
  }
  // Taken from the bound listener, before it is moved away, because the Host check needs the port
  // actually in use.
  const std::uint16_t port = listener->port();
  // The constructor is private, so make_unique cannot reach it. The object lives on the heap, so
  // self stays valid when the unique_ptr is returned to the caller.
  std::unique_ptr<OrderApiServer> api(new OrderApiServer(std::move(token), std::move(version), std::move(hooks)));
  OrderApiServer* const self = api.get();
  http::ServerConfig config;
  config.limits.head_deadline = limits.request_deadline;
  config.limits.write_timeout = limits.write_timeout;
  config.limits.max_open_connections = limits.max_open_connections;
  config.limits.drain_bytes = 4 * kMaxOrderBodyBytes;
  config.router = [self, port](const http::RequestHead& head, const http::BodyFraming& framing) -> http::HeadAction {
    if (!order_body_wanted(head, framing, port, self->token_)) {
      // Never called: a request lands here because it is refused, is not an order or declares too
      // much, and each of those is answered before the body is needed. It only fills the
      // parameter.
      const BodyReader unread = [] { return std::optional<std::string>(); };
      return json_answer(handle_order_request(head, framing, unread, port, self->token_, self->version_, self->hooks_));
    }
    return http::ReadBody{kMaxOrderBodyBytes, {}, [self, port](http::Request request, const http::Reply& reply) {
                            // Moves the body out, so it can deliver it once. A failed read becomes
                            // none, which order_answer turns into 400 "unreadable body".
                            const BodyReader read_body = [&request] {
                              return request.failure ? std::nullopt : std::optional(std::move(request.body));
                            };
                            reply.answer(json_answer(handle_order_request(request.head, request.framing, read_body,
                                                                          port, self->token_, self->version_,
                                                                          self->hooks_)));
                          }};
  };
  // Words the answers the server loop gives on its own, without a handler; a status other than 400
  // and 408 is described as too many connections.
  config.error_answer = [](int status) {
    return json_answer(error_answer(status, status == 400   ? "bad request"
                                            : status == 408 ? "request timeout"
                                                            : "too many connections"));
  };
  config.accept_failed = [self](std::string_view error) {
    if (self->hooks_.log) self->hooks_.log(fmt::format("[api] accept failed: {}; retrying", error));
  };
  const auto log_after = [self](std::string line) {
    if (self->hooks_.log) self->hooks_.log(std::move(line));
  };
  // Requests may be served as soon as this returns, before server_ is assigned below. That works
  // because the routes use token_, version_ and hooks_ but not server_.
  auto server = http::Server::start(std::move(*listener), std::move(config));
  if (!server) {
    log_after(fmt::format("[api] failed to bind {}: {}", address, server.error()));
    return nullptr;
  }
  log_after(fmt::format("[api] listening on http://{}", address));
  api->server_ = std::move(*server);
  return api;
}

OrderApiServer::~OrderApiServer() = default;

std::unique_ptr<OrderApiServer> start_order_api(OrderApiConfig config, OrderApiHooks hooks) {
  // Null also stands for a failed start, so the return value alone does not tell the two apart; a
  // failure writes a line through hooks.log, while port 0 writes none.
  if (config.port == 0) return nullptr;
  return OrderApiServer::start(fmt::format("127.0.0.1:{}", config.port), std::move(config.token),
                               std::move(config.version), std::move(hooks));
}

}  // namespace tq::automation
