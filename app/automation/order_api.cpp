/*
 * Answers orders and status questions over HTTP on the loopback address, one connection at a time
 * on the server's own thread. start_order_api builds the address, OrderApiServer::start binds it,
 * makes a wake pipe and starts the thread, and serve() waits on the listener and the pipe
 * together. Each accepted connection goes through serve_connection, which reads the head and
 * passes a callback for the body to handle_order_request, so the routing knows nothing of sockets.
 * The hooks reached from a request run on the server thread, and the next connection waits until
 * they return.
 */
#include "app/automation/order_api.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include "core/json/json.hpp"

namespace tq::automation {
namespace {

// The answers, each written with its keys in byte order.
struct ErrorAnswer {
  std::string error;
  bool ok = false;
};
struct MissingAnswer {
  std::string error;
  std::vector<std::string> missing;
  bool ok = false;
};
struct AcceptedAnswer {
  std::uint64_t accepted = 0;
  bool ok = true;
};
// Here ok comes first, so an initializer that gives the version must give ok as well; the other
// answers keep it last and leave it to its default.
struct VersionAnswer {
  bool ok = true;
  std::string version;
};
struct JobAnswer {
  std::optional<json::Value> job;
  bool ok = true;
};

// The Of tag in the parameter tells these overloads apart. Each lists its keys in the byte order
// that answer() asks for, such as "error" before "ok".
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

template <class T>
OrderAnswer answer(int status, const T& body) {
  return {status, json::to_text(body, json::Layout::Compact, /*sorted_keys=*/true)};
}
OrderAnswer error_answer(int status, std::string text) { return answer(status, ErrorAnswer{std::move(text)}); }

constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
constexpr auto kLastBackoff = std::chrono::milliseconds(1000);

// An order is taken whole or not at all: the hook runs after every check has passed, so one
// missing file keeps the other lines from being handed on too.
OrderAnswer order_answer(const http::BodyFraming& framing, const BodyReader& read_body, const OrderApiHooks& hooks) {
  // A declared length over the limit is refused before read_body is called, so none of that body
  // is read. A body without a declared length meets the same limit inside the reader, and then
  // ends as 400 like any other failed read.
  if (framing.kind == http::BodyFraming::Kind::Length && framing.length > kMaxOrderBodyBytes) {
    return error_answer(413, "body too large");
  }
  const auto bytes = read_body();
  if (!bytes) return error_answer(400, "unreadable body");
  auto body = payloads::order_body_from_json(*bytes);
  if (!body) return error_answer(400, body.error().text());
  if (body->lines.empty()) return error_answer(400, "no lines");
  if (auto missing = missing_order_files(body->lines); !missing.empty()) {
    return answer(404, MissingAnswer{"files not found", std::move(missing)});
  }
  clamp_order_quantities(body->lines);
  if (hooks.on_order) hooks.on_order(body->lines);
  // Counts the lines, not the copies: two lines of 50 each give accepted 2.
  return answer(200, AcceptedAnswer{body->lines.size()});
}

}  // namespace

// Keeps the order of the lines and repeats a path that is missing twice. With the error_code
// overload a path that cannot be examined counts as missing instead of throwing.
std::vector<std::string> missing_order_files(const std::vector<payloads::OrderLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(line.path), ec)) out.push_back(line.path);
  }
  return out;
}

// A quantity of 0 becomes 1 and 25000 becomes 10000; the client is not told of the change.
void clamp_order_quantities(std::vector<payloads::OrderLine>& lines) {
  for (auto& line : lines) line.quantity = std::clamp<std::uint32_t>(line.quantity, 1, 10000);
}

// Runs over all of the given text without stopping at the first difference. The modulo keeps the
// index inside a shorter token, and the empty token is dealt with first because it would divide by
// zero. The length must be part of diff: "abcabc" against "abc" differs in no byte, and just the
// starting 1 refuses it.
bool token_matches(std::string_view given, std::string_view token) {
  if (token.empty()) return given.empty();
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
  }
  return diff == 0;
}

// Browsers add Origin to cross-site requests, so its mere presence refuses the request, whatever
// its value. Host must name the loopback and the port: with port 9100, "LocalHost:9100" passes
// while "localhost" and "example.com:9100" do not. The bare name is accepted on port 80, which
// HTTP clients leave out.
bool request_is_local(const http::RequestHead& head, std::uint16_t port) {
  if (head.find("origin")) return false;
  const auto host = head.find("host");
  if (!host) return false;
  const std::string with_port = fmt::format(":{}", port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    // The size is compared first, which keeps substr within the text and rules out anything after
    // the port.
    if (host->size() == name.size() + with_port.size() && http::iequals(host->substr(0, name.size()), name) &&
        host->substr(name.size()) == with_port) {
      return true;
    }
    if (port == 80 && http::iequals(*host, name)) return true;
  }
  return false;
}

// The local check comes before the token, so a foreign request gets 403 whatever token it carries.
// An empty configured token turns the token check off. Targets are compared whole, so
// "/status?x=1" or a POST to "/status" ends as 404.
OrderAnswer handle_order_request(const http::RequestHead& head, const http::BodyFraming& framing,
                                 const BodyReader& read_body, std::uint16_t port, std::string_view token,
                                 std::string_view version, const OrderApiHooks& hooks) {
  if (!request_is_local(head, port)) return error_answer(403, "forbidden");
  if (!token.empty()) {
    const auto given = head.find("x-api-token");
    if (!given || !token_matches(*given, token)) return error_answer(401, "invalid token");
  }
  if (head.method == "POST" && head.target == "/order") return order_answer(framing, read_body, hooks);
  if (head.method == "GET" && head.target == "/status") return answer(200, VersionAnswer{true, std::string(version)});
  if (head.method == "GET" && head.target == "/job/status") {
    // Without a hook, or with no job to tell of, the answer is still 200 with ok true.
    return answer(200, JobAnswer{hooks.job_status ? hooks.job_status() : std::nullopt});
  }
  return error_answer(404, "not found");
}

OrderApiServer::OrderApiServer(http::Listener listener, std::string token, std::string version, OrderApiHooks hooks)
    : listener_(std::move(listener)), token_(std::move(token)), version_(std::move(version)), hooks_(std::move(hooks)) {}

std::unique_ptr<OrderApiServer> OrderApiServer::start(std::string address, std::string token, std::string version,
                                                      OrderApiHooks hooks) {
  const auto log = [&](std::string line) {
    if (hooks.log) hooks.log(std::move(line));
  };
  auto listener = http::Listener::bind(address);
  int pipe_fds[2] = {-1, -1};
  // Assigning the error replaces the listener, which closes the socket already bound, so both
  // failures leave through the same branch below.
  if (listener && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    listener = std::unexpected(std::system_category().message(errno));
  }
  if (!listener) {
    log(fmt::format("[api] failed to bind {}: {}", address, listener.error()));
    return nullptr;
  }
  log(fmt::format("[api] listening on http://{}", address));
  // The log lambda refers to hooks, so both log lines have to come before hooks is moved from
  // here.
  std::unique_ptr<OrderApiServer> server(
      new OrderApiServer(std::move(*listener), std::move(token), std::move(version), std::move(hooks)));
  server->wake_read_ = http::Fd(pipe_fds[0]);
  server->wake_write_ = http::Fd(pipe_fds[1]);
  // Started last: serve() polls the wake pipe at once, so both ends must already be in place.
  server->thread_ = std::thread([s = server.get()] { s->serve(); });
  return server;
}

// The byte ends a poll in serve() or pause(). A request in progress is finished first, so the join
// can last as long as that request and its hook take.
OrderApiServer::~OrderApiServer() {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(wake_write_.get(), &byte, 1);
  if (thread_.joinable()) thread_.join();
}

// Returns true when the whole time passed without a wake-up. The byte is not read out of the pipe,
// so a stop that arrives during a pause stays visible to later polls.
bool OrderApiServer::pause(std::chrono::milliseconds d) const {
  pollfd p{wake_read_.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
}

void OrderApiServer::serve() {
  bool failing = false;  // in a run of transient accept failures (the first one was logged)
  auto backoff = kFirstBackoff;
  for (;;) {
    pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accept, so a stop wins over connections still pending.
    if (p[1].revents != 0) return;
    auto fd = listener_.accept();
    if (!fd) {
      // The pending connection was gone by the time of the accept; this is no failure, so it
      // neither logs nor waits.
      if (fd.error().error == EAGAIN) continue;
      if (!fd.error().transient) return;  // the listener itself is gone
      if (!failing && hooks_.log) hooks_.log(fmt::format("[api] accept failed: {}; retrying", fd.error().text()));
      failing = true;
      if (!pause(backoff)) return;
      // The waits run 10, 20, 40 and so on to 640, then stay at 1000 ms. Without them a lasting
      // shortage of descriptors would spin, since the pending connection keeps the listener
      // readable. One successful accept resets both the wait and the log line.
      backoff = std::min(backoff * 2, kLastBackoff);
      continue;
    }
    failing = false;
    backoff = kFirstBackoff;
    try {
      serve_connection(std::move(*fd));
    } catch (const std::exception&) {
      // Out of memory for one request: it is dropped (its connection closed) and serving goes on.
    }
  }
}

void OrderApiServer::serve_connection(http::Fd fd) {
  // The deadline counts from here, after the accept, and covers head and body together.
  http::Connection conn(std::move(fd), http::Clock::now() + kRequestDeadline, kWriteTimeout);
  const auto send = [&](const OrderAnswer& a) { conn.respond(a.status, "application/json", a.body); };
  const auto head = conn.read_head();
  // A peer that closed or broke off gets no answer, as nobody is left to read it.
  if (!head) {
    if (head.error() == http::ReadFailure::TimedOut) send(error_answer(408, "request timeout"));
    if (head.error() == http::ReadFailure::Malformed) send(error_answer(400, "bad request"));
    conn.close();
    return;
  }
  const auto framing = http::body_framing(*head);
  if (!framing) {
    send(error_answer(400, "bad request"));
    conn.close();
    return;
  }
  // Captures the connection and the framing by reference, so it must not outlive this call.
  const BodyReader read_body = [&]() -> std::optional<std::string> {
    auto body = conn.read_body(*framing, kMaxOrderBodyBytes);
    if (!body) return std::nullopt;
    return std::move(*body);
  };
  send(handle_order_request(*head, *framing, read_body, listener_.port(), token_, version_, hooks_));
  conn.close();
}

std::unique_ptr<OrderApiServer> start_order_api(OrderApiConfig config, OrderApiHooks hooks) {
  // Port 0 means the interface is switched off here, although the listener itself would take it as
  // a request for a free port. The caller also gets null when binding fails, which differs by its
  // log line.
  if (config.port == 0) return nullptr;
  return OrderApiServer::start(fmt::format("127.0.0.1:{}", config.port), std::move(config.token),
                               std::move(config.version), std::move(hooks));
}

}  // namespace tq::automation
