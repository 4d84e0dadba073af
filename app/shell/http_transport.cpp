/*
 * Serves the page, its files and the back end's commands over loopback HTTP. The server calls
 * route() with a request's head; route() checks the peer and, for routes other than the page's
 * files, the token, then returns either a finished answer or a ReadBody whose callback runs once
 * the body is in. Commands go from there to the UI thread and answer through the Reply handle,
 * while an event stream keeps its Reply and sends a chunk per App event. start() wires these parts
 * to the heap-held Impl, and end_serving() takes the server down before the UI thread its
 * callbacks post to.
 */
#include "app/shell/http_transport.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <mutex>
#include <span>
#include <sstream>

#include "app/shell/asset_scope.hpp"
#include "app/shell/csp.hpp"
#include "app/shell/http/http_server.hpp"
#include "app/shell/http/loopback_checks.hpp"
#include "app/shell/http_checks.hpp"
#include "app/shell/ui_thread.hpp"
#include "app/shell/upload_folder.hpp"
#include "core/json/json.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

// Bounds an /ipc body twice: route() compares a declared length with it, and the ReadBody carries
// it for a body sent without one.
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;
constexpr std::string_view kRevalidate = "no-cache";
constexpr std::string_view kForGood = "public, max-age=31536000, immutable";
constexpr std::string_view kNoStore = "Cache-Control: no-store\r\n";

// The page is served to a browser, which sends its own Origin; its token is never optional.
constexpr http::LoopbackRules kRules{.own_origin_allowed = true, .token_optional = false};

// A newline ends an SSE field, so the JSON is cut at newlines and each piece gets its own "data: "
// line, which the browser joins again: "a\nb" becomes "data: a" and "data: b". An empty text still
// gives one empty data line. The blank line at the end makes the browser dispatch the event.
std::string sse_chunk(const std::string& event, const std::string& json) {
  std::string out = "event: " + event + "\n";
  std::size_t start = 0;
  for (;;) {
    const auto nl = json.find('\n', start);
    out += "data: " + json.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out + "\n";
}

// None means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

http::Answer plain(int status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", {}, std::string(text)};
}

// Borrows the bytes without copying, so the result is valid only as long as they are.
std::string_view chars_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// One file of the built-in front end in the stored form the request accepts.
http::Answer embedded_file(const http::RequestHead& head, const EmbeddedFile& file) {
  // One flag stands for both codings, so a file that has just one of the two forms is sent as it
  // is.
  const bool compressed = !file.brotli.empty() && !file.gzip.empty();
  http::Answer out{200, std::string(file.mime), {}, {}};
  std::string_view body;
  switch (choose_coding(head.find("accept-encoding").value_or(""), compressed)) {
    case ContentCoding::Brotli:
      body = chars_of(file.brotli);
      out.headers += "Content-Encoding: br\r\n";
      break;
    case ContentCoding::Gzip:
      body = chars_of(file.gzip);
      out.headers += "Content-Encoding: gzip\r\n";
      break;
    case ContentCoding::Identity:
      body = chars_of(file.bytes());
      break;
  }
  // Sent with the identity form as well, since a cache must keep the answers to different
  // Accept-Encoding headers apart.
  if (compressed) out.headers += "Vary: Accept-Encoding\r\n";
  out.headers += fmt::format("Content-Security-Policy: {}\r\nCache-Control: {}\r\n", content_security_policy(),
                             file.immutable ? kForGood : kRevalidate);
  out.body = std::string(body);
  return out;
}

http::Answer served_file(const fs::path& file) {
  auto bytes = read_whole(file);
  if (!bytes) return plain(404, "not found");
  return {200, std::string(mime_type(file)),
          fmt::format("Content-Security-Policy: {}\r\nCache-Control: {}\r\n", content_security_policy(), kRevalidate),
          std::move(*bytes)};
}

/// The request target's path (percent-decoded) and query; none for a malformed escape.
struct Target {
  std::string path;
  // A view into the request target, left as it was sent, so it must not outlive the head.
  std::string_view query;
};
// Cuts at the first "?" before decoding, so an escaped one stays in the path: "/a%3Fb?x=1" gives
// the path "/a?b" and the query "x=1".
std::optional<Target> split_target(std::string_view target) {
  const auto q = target.find('?');
  auto path = percent_decode(target.substr(0, q));
  // A decoded zero byte would end the name early in the system's file calls, so it is refused like
  // a malformed escape.
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return Target{std::move(*path), q == std::string_view::npos ? std::string_view() : target.substr(q + 1)};
}

/// An event stream whose connection may end before or after it is subscribed.
struct Subscription {
  std::mutex mutex;
  // Empty until subscribe() has returned; the mutex guards it together with `ended`.
  std::optional<int> id;
  bool ended = false;
};

}  // namespace

struct HttpTransport::Impl {
  App& app;
  HttpOptions options;
  std::uint16_t port = 0;
  std::unique_ptr<UiThread> ui = std::make_unique<UiThread>();
  // Built from the limits in `options`, so it must stay declared after it: members are initialised
  // in declaration order.
  std::shared_ptr<UploadFolder> uploads =
      std::make_shared<UploadFolder>(options.upload_max_bytes, options.upload_total_bytes);
  std::unique_ptr<http::Server> server;
  // The file the back end last made for the operator to see (the quote preview): a browser
  // cannot be handed a viewer, so the page opens it from /viewed in a tab of its own.
  std::mutex viewed_mutex;
  fs::path viewed;

  Impl(App& a, HttpOptions o) : app(a), options(std::move(o)) {}

  /// Takes a file URI ("file://" and the percent-encoded absolute path) as the file to show.
  std::expected<void, std::string> view(const std::string& uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::unexpected(fmt::format("not a file: {}", uri));
    std::string path;
    for (std::size_t i = kScheme.size(); i < uri.size(); ++i) {
      unsigned value = 0;
      // An escape counts only if from_chars consumes both digits: "%20" becomes a space, while
      // "%2G" stops after one digit and its "%" is kept as it stands. A "%" with fewer than two
      // characters after it is kept too.
      if (uri[i] == '%' && i + 2 < uri.size() &&
          std::from_chars(uri.data() + i + 1, uri.data() + i + 3, value, 16).ptr == uri.data() + i + 3) {
        path += static_cast<char>(value);
        i += 2;
      } else {
        path += uri[i];
      }
    }
    std::lock_guard lock(viewed_mutex);
    viewed = std::move(path);
    return {};
  }

  http::Answer viewed_file() {
    fs::path file;
    {
      // Copies the path and frees the lock before reading, so a long file does not hold up view().
      std::lock_guard lock(viewed_mutex);
      file = viewed;
    }
    if (file.empty()) return plain(404, "not found");
    auto bytes = read_whole(file);
    if (!bytes) return plain(404, "not found");
    // The address /viewed stays the same while the file behind it changes, so the answer must not
    // be stored.
    return {200, std::string(mime_type(file)), fmt::format("{}Content-Disposition: inline\r\n", kNoStore),
            std::move(*bytes)};
  }

  bool token_ok(const http::RequestHead& head, std::string_view query, bool from_query) const {
    std::optional<std::string> given;
    // A browser's EventSource and plain links cannot set a request header, so the GET routes pass
    // true here and carry the token in the query.
    if (from_query) {
      given = query_value(query, "token");
    } else if (const auto h = head.find("x-tessaran-token")) {
      given = std::string(*h);
    }
    return http::token_accepted(given, options.token, kRules);
  }

  http::Answer page_file(const http::RequestHead& head, const std::string& requested) const {
    const std::string path = requested == "/" ? "/index.html" : requested;
    // A set folder is the sole source: a file missing there is not looked up among the built-in
    // ones.
    if (!options.frontend_dir.empty()) {
      bool outside = false;
      // relative_path() drops the leading slash, because joining an absolute path would replace
      // the folder: "/app.js" has to become "app.js" below it.
      const auto file = file_inside(options.frontend_dir, options.frontend_dir / fs::path(path).relative_path(), outside);
      if (!file) return plain(outside ? 403 : 404, outside ? "forbidden" : "not found");
      return served_file(*file);
    }
    if (options.embedded) {
      if (auto file = options.embedded(path)) return embedded_file(head, *file);
    }
    return plain(404, "not found");
  }

  http::Answer asset(std::string_view query) const {
    const fs::path requested = query_value(query, "path").value_or("");
    // A missing `path` parameter becomes the empty path, which is not absolute and so ends here
    // too.
    if (!requested.is_absolute()) return plain(404, "not found");
    bool outside = false;
    const auto file = file_inside(app.thumbs_dir(), requested, outside);
    if (!file) return plain(outside ? 403 : 404, outside ? "forbidden" : "not found");
    return served_file(*file);
  }

  void ipc(std::string command, http::Request request, const http::Reply& reply) {
    if (request.failure) {
      const bool large = *request.failure == http::BodyFailure::TooLarge;
      return reply.answer(plain(large ? 413 : 400, large ? "payload too large" : "unreadable body"));
    }
    const bool bytes = request.head.find("content-type").value_or("").starts_with("application/octet-stream");
    // An empty text body is passed on as JSON null, so a command without arguments may be posted
    // with no body.
    Payload payload = bytes ? Payload(RawBytes{{request.body.begin(), request.body.end()}})
                            : Payload(request.body.empty() ? std::string("null") : std::move(request.body));
    // The task may use `this` because end_serving() drains the queue while Impl still exists. The
    // inner callback holds just its own copy of `reply`, so it can answer after the task has
    // returned.
    ui->post([this, command = std::move(command), payload = std::move(payload), reply]() mutable {
      app.invoke(std::move(command), std::move(payload), [reply](bool ok, std::string json) {
        reply.answer({ok ? 200 : 422, "application/json", std::string(kNoStore), std::move(json)});
      });
    });
  }

  http::HeadAction upload(const http::BodyFraming& framing, std::string_view query) {
    std::optional<std::uint64_t> declared;
    if (framing.kind == http::BodyFraming::Kind::Length) declared = framing.length;
    auto begun = uploads->begin(query_value(query, "name").value_or(""), declared, query_value(query, "beside").value_or(""));
    // A refusal here is answered from the head alone, before the body is read.
    if (!begun) return plain(begun.error().too_large ? 413 : 500, begun.error().message);
    // Shared by the two callbacks below, which keep the upload alive between pieces and until the
    // end.
    std::shared_ptr<UploadFolder::Upload> file = std::move(*begun);
    // The file enforces its own bound and the run's total as the bytes come.
    return http::ReadBody{std::numeric_limits<std::size_t>::max(),
                          [file](std::string_view piece) { return file->write(piece); },
                          [file](http::Request request, const http::Reply& reply) {
                            // Called for a failed body too, with false, so the upload is closed on
                            // both outcomes.
                            auto kept = file->finish(!request.failure);
                            if (!kept) return reply.answer(plain(kept.error().too_large ? 413 : 500, kept.error().message));
                            reply.answer({200, "application/json", std::string(kNoStore), json::to_compact(kept->string())});
                          }};
  }

  // The connection may end before subscribe() returns. The end callback then finds no id and just
  // sets `ended`, and the check at the bottom unsubscribes; if it ends later, the callback finds
  // the id and unsubscribes itself. The mutex makes exactly one of the two do it.
  void events(const http::Reply& reply) {
    auto subscription = std::make_shared<Subscription>();
    reply.stream({200, "text/event-stream", std::string(kNoStore), {}}, ": keep-alive\n\n", [this, subscription] {
      std::lock_guard lock(subscription->mutex);
      subscription->ended = true;
      if (subscription->id) app.events().unsubscribe(*subscription->id);
    });
    // Sent before subscribing, so it precedes the first event.
    reply.chunk(": connected\n\n");
    const int id = app.events().subscribe(
        [reply](const std::string& event, const std::string& json) { reply.chunk(sse_chunk(event, json)); });
    std::lock_guard lock(subscription->mutex);
    if (subscription->ended) return app.events().unsubscribe(id);
    subscription->id = id;
  }

  /// On the server's thread with each head: the checks, then the route.
  http::HeadAction route(const http::RequestHead& head, const http::BodyFraming& framing) {
    // Comes before the routing, so it covers the page's files as well, which need no token.
    if (http::check_loopback_peer(head.find("host"), head.find("origin"), port, kRules) !=
        http::LoopbackVerdict::Allowed) {
      return plain(403, "forbidden");
    }
    const auto target = split_target(head.target);
    if (!target) return plain(400, "bad request");
    const std::string& path = target->path;
    const bool post = head.method == "POST";
    const bool get = head.method == "GET";
    // For a route that expects no body but needs the Reply handle, which a finished answer does
    // not give.
    const auto later = [](auto then) { return http::ReadBody{0, {}, std::move(then)}; };
    // "/ipc/" is 5 characters and one further segment must follow: "/ipc/a" runs "a", while
    // "/ipc/" and "/ipc/a/b" fall through to the 404. The path is already decoded, so an escaped
    // slash counts as a slash.
    if (post && path.starts_with("/ipc/") && path.size() > 5 && path.find('/', 5) == std::string::npos) {
      if (!token_ok(head, target->query, false)) return plain(401, "unauthorized");
      if (framing.kind == http::BodyFraming::Kind::Length && framing.length > kMaxBodyBytes) {
        return plain(413, "payload too large");
      }
      // The command name is copied into the callback because `target` is gone when the body
      // arrives.
      return http::ReadBody{kMaxBodyBytes, {}, [this, command = path.substr(5)](http::Request r, const http::Reply& reply) {
                              ipc(command, std::move(r), reply);
                            }};
    }
    if (post && path == "/upload") {
      if (!token_ok(head, target->query, false)) return plain(401, "unauthorized");
      return upload(framing, target->query);
    }
    if (get && path == "/events") {
      if (!token_ok(head, target->query, true)) return plain(401, "unauthorized");
      return later([this](http::Request, const http::Reply& reply) { events(reply); });
    }
    if (get && path == "/asset") {
      if (!token_ok(head, target->query, true)) return plain(401, "unauthorized");
      return asset(target->query);
    }
    if (get && path == "/viewed") {
      if (!token_ok(head, target->query, true)) return plain(401, "unauthorized");
      return viewed_file();
    }
    // Must stay behind the other GET routes, as it takes whatever path is left.
    if (get) return page_file(head, path);
    return plain(404, "not found");
  }

  // The order matters: request callbacks post to `ui`, so the server has to be gone before it.
  // Resetting an empty pointer does nothing, which makes repeated calls harmless.
  void end_serving() {
    server.reset();  // every stream ends with its connection
    ui.reset();      // runs what is still queued
  }
  void stop() {
    end_serving();
    uploads->remove();  // also when the forced end still holds the folder
  }
};

HttpTransport::HttpTransport(App& app, HttpOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {}

// The viewer set by start() refers to Impl, so it is cleared before impl_ is destroyed, but after
// stop(), whose last queued commands may still use it.
HttpTransport::~HttpTransport() {
  impl_->stop();
  impl_->app.set_file_viewer({});
}

void HttpTransport::end_serving() { impl_->end_serving(); }

std::uint16_t HttpTransport::port() const { return impl_->port; }

const std::string& HttpTransport::token() const { return impl_->options.token; }

// Shares ownership, so the folder object can outlive the transport.
std::shared_ptr<UploadFolder> HttpTransport::uploads() const { return impl_->uploads; }

std::expected<void, std::string> HttpTransport::start() {
  Impl& m = *impl_;
  if (m.options.token.empty()) return std::unexpected(std::string("no token"));
  remove_stale_upload_folders();
  const std::string address = fmt::format("127.0.0.1:{}", m.options.port);
  auto listener = http::Listener::bind(address);
  if (!listener) return std::unexpected(fmt::format("could not bind {}: {}", address, listener.error()));
  // Read back from the listener, since port 0 asks for a free one. route() compares Host and
  // Origin with it, so it must be set before the server starts.
  m.port = listener->port();
  http::ServerConfig config;
  config.limits.head_deadline = m.options.head_deadline;
  config.limits.body_allowance = kBodyAllowance;
  config.limits.body_bytes_per_second = kBodyBytesPerSecond;
  config.limits.write_timeout = kWriteTimeout;
  config.limits.max_open_connections = kMaxOpenConnections;
  // Holding a reference is sound because Impl stays at one heap address and stop() ends the server
  // before Impl goes.
  config.router = [&m](const http::RequestHead& head, const http::BodyFraming& framing) { return m.route(head, framing); };
  config.error_answer = [](int status) {
    return plain(status, status == 400 ? "bad request" : status == 408 ? "request timeout" : "too many connections");
  };
  auto server = http::Server::start(std::move(*listener), std::move(config));
  if (!server) return std::unexpected(server.error());
  m.server = std::move(*server);
  // Set last, so a failed start leaves no viewer behind.
  m.app.set_file_viewer([&m](const std::string& uri) { return m.view(uri); });
  return {};
}

}  // namespace tq::app
