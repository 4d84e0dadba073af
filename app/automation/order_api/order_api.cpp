#include "app/automation/order_api/order_api.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <deque>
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
struct VersionAnswer {
  bool ok = true;
  std::string version;
};
struct JobAnswer {
  std::optional<json::Value> job;
  bool ok = true;
};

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

// After an answer, what the client still sends is dropped for at most this long and this much.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kMaxDrainBytes = 4 * kMaxOrderBodyBytes;

constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
constexpr auto kLastBackoff = std::chrono::milliseconds(1000);

bool declared_too_large(const http::BodyFraming& framing) {
  return framing.kind == http::BodyFraming::Kind::Length && framing.length > kMaxOrderBodyBytes;
}

/// One open connection of the server and how far it has got.
struct OpenConnection {
  enum class Stage {
    Head,      // reading the head
    Body,      // reading the body the order route will take
    Complete,  // read whole, waiting for the handler
    Answer,    // sending the answer
    Draining,  // answered; what the client still sends is dropped until it ends its side
    Done,      // to be closed
  };
  OpenConnection(http::Fd fd, const OrderApiLimits& limits)
      : conn(std::move(fd), http::Clock::now() + limits.request_deadline, limits.write_timeout) {}

  http::Connection conn;
  Stage stage = Stage::Head;
  http::RequestHead head;
  http::BodyFraming framing;
  std::optional<std::string> body;  // none when it could not be read (or was not wanted)
  http::Clock::time_point drain_until{};

  void answer(const OrderAnswer& a) {
    conn.queue_answer(a.status, "application/json", a.body);
    stage = Stage::Answer;
  }
  /// When what this connection waits for must have happened.
  http::Clock::time_point due() const {
    if (stage == Stage::Answer) return conn.write_deadline();
    return stage == Stage::Draining ? drain_until : conn.deadline();
  }
  short events() const {
    if (stage == Stage::Answer) return POLLOUT;
    if (stage == Stage::Draining) return POLLIN;
    return static_cast<short>(conn.sending() ? POLLIN | POLLOUT : POLLIN);
  }
};

OrderAnswer order_answer(const http::BodyFraming& framing, const BodyReader& read_body, const OrderApiHooks& hooks) {
  if (declared_too_large(framing)) return error_answer(413, "body too large");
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
  return answer(200, AcceptedAnswer{body->lines.size()});
}

}  // namespace

std::vector<std::string> missing_order_files(const std::vector<payloads::OrderLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(line.path), ec)) out.push_back(line.path);
  }
  return out;
}

void clamp_order_quantities(std::vector<payloads::OrderLine>& lines) {
  for (auto& line : lines) line.quantity = std::clamp<std::uint32_t>(line.quantity, 1, 10000);
}

bool token_matches(std::string_view given, std::string_view token) {
  if (token.empty()) return given.empty();
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
  }
  return diff == 0;
}

bool request_is_local(const http::RequestHead& head, std::uint16_t port) {
  if (head.find("origin")) return false;
  const auto host = head.find("host");
  if (!host) return false;
  const std::string with_port = fmt::format(":{}", port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (host->size() == name.size() + with_port.size() && http::iequals(host->substr(0, name.size()), name) &&
        host->substr(name.size()) == with_port) {
      return true;
    }
    if (port == 80 && http::iequals(*host, name)) return true;
  }
  return false;
}

namespace {

// The answer a request gets before its route is looked at (403, 401); none when it passes.
std::optional<OrderAnswer> refusal(const http::RequestHead& head, std::uint16_t port, std::string_view token) {
  if (!request_is_local(head, port)) return error_answer(403, "forbidden");
  if (!token.empty()) {
    const auto given = head.find("x-api-token");
    if (!given || !token_matches(*given, token)) return error_answer(401, "invalid token");
  }
  return std::nullopt;
}

bool is_order(const http::RequestHead& head) { return head.method == "POST" && head.target == "/order"; }

}  // namespace

bool order_body_wanted(const http::RequestHead& head, const http::BodyFraming& framing, std::uint16_t port,
                       std::string_view token) {
  return is_order(head) && !declared_too_large(framing) && !refusal(head, port, token);
}

OrderAnswer handle_order_request(const http::RequestHead& head, const http::BodyFraming& framing,
                                 const BodyReader& read_body, std::uint16_t port, std::string_view token,
                                 std::string_view version, const OrderApiHooks& hooks) {
  if (auto refused = refusal(head, port, token)) return std::move(*refused);
  if (is_order(head)) return order_answer(framing, read_body, hooks);
  if (head.method == "GET" && head.target == "/status") return answer(200, VersionAnswer{true, std::string(version)});
  if (head.method == "GET" && head.target == "/job/status") {
    return answer(200, JobAnswer{hooks.job_status ? hooks.job_status() : std::nullopt});
  }
  return error_answer(404, "not found");
}

OrderApiServer::OrderApiServer(http::Listener listener, std::string token, std::string version, OrderApiHooks hooks,
                               OrderApiLimits limits)
    : listener_(std::move(listener)),
      token_(std::move(token)),
      version_(std::move(version)),
      hooks_(std::move(hooks)),
      limits_(limits) {}

std::unique_ptr<OrderApiServer> OrderApiServer::start(std::string address, std::string token, std::string version,
                                                      OrderApiHooks hooks, OrderApiLimits limits) {
  const auto log = [&](std::string line) {
    if (hooks.log) hooks.log(std::move(line));
  };
  auto listener = http::Listener::bind(address);
  int pipe_fds[2] = {-1, -1};
  if (listener && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    listener = std::unexpected(std::system_category().message(errno));
  }
  if (!listener) {
    log(fmt::format("[api] failed to bind {}: {}", address, listener.error()));
    return nullptr;
  }
  log(fmt::format("[api] listening on http://{}", address));
  std::unique_ptr<OrderApiServer> server(
      new OrderApiServer(std::move(*listener), std::move(token), std::move(version), std::move(hooks), limits));
  server->wake_read_ = http::Fd(pipe_fds[0]);
  server->wake_write_ = http::Fd(pipe_fds[1]);
  server->thread_ = std::thread([s = server.get()] { s->serve(); });
  return server;
}

OrderApiServer::~OrderApiServer() {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(wake_write_.get(), &byte, 1);
  if (thread_.joinable()) thread_.join();
}

namespace {

void read_step(OpenConnection& c, std::uint16_t port, std::string_view token) {
  using Stage = OpenConnection::Stage;
  if (c.stage == Stage::Head) {
    auto head = c.conn.try_head();
    if (!head) return;
    if (!*head) {
      if (head->error() == http::ReadFailure::Malformed) return c.answer(error_answer(400, "bad request"));
      c.stage = Stage::Done;
      return;
    }
    c.head = std::move(**head);
    const auto framing = http::body_framing(c.head);
    if (!framing) return c.answer(error_answer(400, "bad request"));
    c.framing = *framing;
    c.stage = order_body_wanted(c.head, c.framing, port, token) ? Stage::Body : Stage::Complete;
  }
  if (c.stage == Stage::Body) {
    if (c.conn.sending() && c.conn.try_flush() == false) {
      c.stage = Stage::Done;
      return;
    }
    auto body = c.conn.try_body(c.framing, kMaxOrderBodyBytes);
    if (!body) return;
    if (*body) c.body = std::move(**body);  // else answered as an unreadable body
    c.stage = Stage::Complete;
  }
}

void step(OpenConnection& c, http::Clock::time_point now, std::uint16_t port, std::string_view token) {
  using Stage = OpenConnection::Stage;
  if (c.stage == Stage::Answer) {
    // Sent: the client reads it while what it still sends is dropped. Failed, or not taken in
    // time: the connection is through.
    const auto flushed = c.conn.try_flush();
    if (flushed == true) {
      c.conn.end_sending();
      c.stage = Stage::Draining;
      c.drain_until = now + kDrainTime;
    } else if (flushed.has_value() || now >= c.conn.write_deadline()) {
      c.stage = Stage::Done;
    }
    if (c.stage != Stage::Draining) return;
  }
  if (c.stage == Stage::Draining) {
    if (c.conn.try_drain(kMaxDrainBytes).has_value() || now >= c.drain_until) c.stage = Stage::Done;
    return;
  }
  read_step(c, port, token);
  if (now < c.conn.deadline()) return;
  if (c.stage == Stage::Head) c.answer(error_answer(408, "request timeout"));
  if (c.stage == Stage::Body) c.stage = Stage::Complete;  // answered as an unreadable body
}

void refuse(http::Fd fd, std::chrono::milliseconds write_timeout) {
  // Over the bound: the client hears why before the connection closes. What it has sent so far
  // is taken first, so that closing does not reset the connection under the answer.
  http::Connection conn(std::move(fd), http::Clock::now(), write_timeout);
  [[maybe_unused]] const auto head = conn.try_head();
  conn.queue_answer(503, "application/json", error_answer(503, "too many connections").body);
  [[maybe_unused]] const auto sent = conn.try_flush();
}

}  // namespace

void OrderApiServer::serve() {
  using Stage = OpenConnection::Stage;
  std::vector<std::unique_ptr<OpenConnection>> open;
  std::deque<OpenConnection*> complete;  // read whole, in the order they became so
  std::vector<pollfd> fds;
  bool failing = false;  // in a run of transient accept failures (the first one was logged)
  auto backoff = kFirstBackoff;
  std::optional<http::Clock::time_point> resting;  // no accept before then
  const auto guarded = [](OpenConnection& c, const auto& work) {
    try {
      work();
    } catch (const std::exception&) {
      // Out of memory for one request: it is dropped (its connection closed) and serving goes on.
      c.stage = Stage::Done;
    }
  };
  for (;;) {
    // The requests read whole go to the handler one at a time, in the order they were completed.
    for (; !complete.empty(); complete.pop_front()) {
      OpenConnection& c = *complete.front();
      guarded(c, [&] {
        const BodyReader read_body = [&c] { return std::move(c.body); };
        c.answer(handle_order_request(c.head, c.framing, read_body, listener_.port(), token_, version_, hooks_));
        step(c, http::Clock::now(), listener_.port(), token_);
      });
    }
    std::erase_if(open, [](const auto& c) { return c->stage == Stage::Done; });

    const auto now = http::Clock::now();
    if (resting && now >= *resting) resting.reset();
    fds.clear();
    fds.push_back({wake_read_.get(), POLLIN, 0});
    fds.push_back({resting ? -1 : listener_.fd(), POLLIN, 0});
    std::optional<http::Clock::time_point> next = resting;
    for (const auto& c : open) {
      fds.push_back({c->conn.fd(), c->events(), 0});
      next = next ? std::min(*next, c->due()) : c->due();
    }
    int timeout = -1;
    if (next) {
      timeout = static_cast<int>(
          std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;

    const auto after = http::Clock::now();
    for (std::size_t i = 0; i < open.size(); ++i) {
      OpenConnection& c = *open[i];
      if (fds[i + 2].revents == 0 && after < c.due()) continue;
      const Stage before = c.stage;
      guarded(c, [&] { step(c, after, listener_.port(), token_); });
      if (c.stage == Stage::Complete && before != Stage::Complete) complete.push_back(&c);
    }

    if (fds[1].revents == 0) continue;
    for (;;) {
      auto fd = listener_.accept();
      if (!fd) {
        if (fd.error().error == EAGAIN) break;
        if (!fd.error().transient) return;  // the listener itself is gone
        if (!failing && hooks_.log) hooks_.log(fmt::format("[api] accept failed: {}; retrying", fd.error().text()));
        failing = true;
        resting = http::Clock::now() + backoff;
        backoff = std::min(backoff * 2, kLastBackoff);
        break;
      }
      failing = false;
      backoff = kFirstBackoff;
      if (open.size() >= limits_.max_open_connections) {
        refuse(std::move(*fd), limits_.write_timeout);
        continue;
      }
      OpenConnection& c = *open.emplace_back(std::make_unique<OpenConnection>(std::move(*fd), limits_));
      guarded(c, [&] { read_step(c, listener_.port(), token_); });  // the request may be there already
      if (c.stage == Stage::Complete) complete.push_back(&c);
    }
  }
}

std::unique_ptr<OrderApiServer> start_order_api(OrderApiConfig config, OrderApiHooks hooks) {
  if (config.port == 0) return nullptr;
  return OrderApiServer::start(fmt::format("127.0.0.1:{}", config.port), std::move(config.token),
                               std::move(config.version), std::move(hooks));
}

}  // namespace tq::automation
