#pragma once
// The local order interface: an HTTP/1.1 server on 127.0.0.1 through which other programs on the
// machine hand in orders (POST "/order"), read the application version (GET "/status") and the
// job status the page last published (GET "/job/status"). Requests are served strictly one after
// another on one thread; every answer is a JSON object with its keys in byte order.
//
// It reaches the application only through OrderApiHooks: an accepted order goes out through
// `on_order` (the caller emits "api-order"), the job status comes in through `job_status`, the
// start-up outcome goes out through `log` ("hotfolder-log"). It knows nothing of AppState, the
// stores or the event transport.
//
// Beyond the answer table: a request whose Host is not 127.0.0.1:port or localhost:port (the
// port may be left off when it is 80), or that carries an Origin header at all, is answered 403
// before the token is looked at, so that no web page in a browser can post orders or read the
// job status (DNS rebinding included). The token is compared in constant time and never logged.
// Each connection carries one request, which must arrive whole within kRequestDeadline; the
// answer must be taken within kWriteTimeout; a transient accept failure is logged once and the
// server backs off and goes on serving.
//
// It runs on the loopback server loop (http_server.hpp), whose one thread reads every open
// connection at once, so a client that sends slowly holds up nobody but itself; the Host, Origin
// and token checks are those of every loopback server (loopback_checks.hpp) with this
// interface's rules. Requests read whole go to the handler one at a time, in the order they were
// completed. At most kMaxOpenConnections are open at once; a connection past that is answered
// 503 {"error":"too many connections","ok":false} and closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payloads/import_payloads.hpp"
#include "app/shell/http/http_connection.hpp"
#include "app/shell/http/http_request.hpp"
#include "app/shell/http/http_server.hpp"
#include "core/json/value.hpp"

namespace tq::automation {

/// The whole request (head and body) must arrive within this time of its connection being
/// accepted; a slower client is cut off (408 when the head was not complete).
inline constexpr std::chrono::seconds kRequestDeadline{2};
/// The client must take the answer within this time.
inline constexpr std::chrono::seconds kWriteTimeout{2};
/// The most connections open at once (reading, waiting for the handler or taking the answer).
inline constexpr std::size_t kMaxOpenConnections = 256;
/// The largest body POST "/order" reads.
inline constexpr std::size_t kMaxOrderBodyBytes = 1'000'000;

/// The server's limits; the defaults are the ones above (tests use others).
struct OrderApiLimits {
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
  std::size_t max_open_connections = kMaxOpenConnections;
};

struct OrderApiHooks {
  /// An accepted order, quantities clamped; the application emits it as "api-order".
  std::function<void(const std::vector<payloads::OrderLine>&)> on_order;
  /// The job status last published by the page; none when none was (or there is no state).
  std::function<std::optional<json::Value>()> job_status;
  /// One "hotfolder-log" line.
  std::function<void(std::string)> log;
};

/// What the server is started with; read once at start-up.
struct OrderApiConfig {
  std::uint16_t port = 0;  // 0: the interface is off
  std::string token;       // empty: no token check
  std::string version;     // the application version reported by GET "/status"
};

/// One answer: status and compact JSON body.
struct OrderAnswer {
  int status = 200;
  std::string body;
  bool operator==(const OrderAnswer&) const = default;
};

/// The running server: its thread serves until the listener fails for good or the server is
/// destroyed (which stops and joins it). The application keeps it for its whole life.
class OrderApiServer {
 public:
  /// Binds `address` ("127.0.0.1:{port}"), writes "[api] listening on http://{}" or "[api] failed
  /// to bind {}: {}" through hooks.log, and on success starts the serving thread. None on failure.
  static std::unique_ptr<OrderApiServer> start(std::string address, std::string token, std::string version,
                                               OrderApiHooks hooks, OrderApiLimits limits = {});
  ~OrderApiServer();
  OrderApiServer(const OrderApiServer&) = delete;
  OrderApiServer& operator=(const OrderApiServer&) = delete;

  std::uint16_t port() const { return server_->port(); }

 private:
  OrderApiServer(std::string token, std::string version, OrderApiHooks hooks);

  std::string token_;
  std::string version_;
  OrderApiHooks hooks_;
  std::unique_ptr<http::Server> server_;  // last: it stops before what its routes use goes
};

/// The start-up step: nothing when config.port is 0, else the server on "127.0.0.1:{port}". The
/// caller keeps the server for the life of the program.
std::unique_ptr<OrderApiServer> start_order_api(OrderApiConfig config, OrderApiHooks hooks);

/// Reads the body of a request (at most kMaxOrderBodyBytes); none when it cannot be read or is
/// longer.
using BodyReader = std::function<std::optional<std::string>()>;

/// Answers one parsed request. `port` is the listening port (for the Host check); `read_body`
/// is called at most once, only for POST "/order" with an acceptable declared length.
OrderAnswer handle_order_request(const http::RequestHead& head, const http::BodyFraming& framing,
                                 const BodyReader& read_body, std::uint16_t port, std::string_view token,
                                 std::string_view version, const OrderApiHooks& hooks);

/// The request reaches the order route with a body to read: it passes the local and token checks
/// and does not declare a length above kMaxOrderBodyBytes. Other requests are answered without
/// their body being read.
bool order_body_wanted(const http::RequestHead& head, const http::BodyFraming& framing, std::uint16_t port,
                       std::string_view token);

/// The paths of the lines that name no existing regular file, in line order, repeats kept.
std::vector<std::string> missing_order_files(const std::vector<payloads::OrderLine>& lines);
/// Quantity 0 becomes 1, above 10000 becomes 10000.
void clamp_order_quantities(std::vector<payloads::OrderLine>& lines);
/// Byte-exact equality whose time depends only on the length of `given`; an empty token (no
/// token configured) is met only by an empty one.
bool token_matches(std::string_view given, std::string_view token);
/// Host is 127.0.0.1:port or localhost:port (either without the port when it is 80) and there is
/// no Origin header.
bool request_is_local(const http::RequestHead& head, std::uint16_t port);

}  // namespace tq::automation
