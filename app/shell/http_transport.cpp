#include "app/shell/http_transport.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/shell/csp.hpp"
#include "app/shell/http_checks.hpp"
#include "app/shell/ui_thread.hpp"
#include "app/shell/upload_folder.hpp"
#include "core/json/json.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

constexpr auto kKeepAliveComment = std::chrono::seconds(15);
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;
constexpr std::string_view kRevalidate = "no-cache";
constexpr std::string_view kForGood = "public, max-age=31536000, immutable";

/// The library's server with a deep queue of connections not yet accepted: it listens with room
/// for only five, and a burst of new connections (a page's parallel requests beside many open
/// ones) would wait for the client's second connection attempt, a second later.
class Server : public httplib::Server {
 public:
  void deepen_backlog() const { ::listen(svr_sock_, SOMAXCONN); }
};

/// Runs each connection at once: on a waiting thread, else on a new one while fewer than `most`
/// run. Past that, connections wait in turn for a thread to finish one.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t most) : most_(most) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > waiting_ && threads_.size() < most_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // No thread to be had now: the connection waits for one of the running ones.
      }
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();  // no more connections come once shutdown is called
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++waiting_;
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --waiting_;
      if (jobs_.empty()) return;  // stopping, and nothing left to serve
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0;  // threads waiting for a connection
  bool stopping_ = false;
};

/// One open event stream: the events not yet written.
struct EventStream {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pending;
  bool closed = false;

  void push(std::string chunk) {
    {
      std::lock_guard lock(mutex);
      pending.push_back(std::move(chunk));
    }
    wake.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_one();
  }
  /// The next chunk to write: an event, a keep-alive comment after a quiet while, none when closed.
  std::optional<std::string> next() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, kKeepAliveComment, [&] { return closed || !pending.empty(); });
    if (closed) return std::nullopt;
    if (pending.empty()) return std::string(": keep-alive\n\n");
    std::string out = std::move(pending.front());
    pending.pop_front();
    return out;
  }
};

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

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

void plain(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

std::string_view chars_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Answers with bytes that live as long as the program, as they are: handed out in place, and
/// never compressed again by the library (which compresses only bodies it holds itself).
void stored_content(httplib::Response& res, std::string_view bytes, const std::string& mime) {
  if (bytes.empty()) return res.set_content(std::string(), mime);
  res.set_content_provider(bytes.size(), mime, [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return sink.write(bytes.data() + offset, length);
  });
}

/// One file of the built-in front end in the stored form the request accepts.
void embedded_file(const httplib::Request& req, httplib::Response& res, const EmbeddedFile& file) {
  const bool compressed = !file.brotli.empty() && !file.gzip.empty();
  std::string_view body;
  switch (choose_coding(req.get_header_value("Accept-Encoding"), compressed)) {
    case ContentCoding::Brotli:
      body = chars_of(file.brotli);
      res.set_header("Content-Encoding", "br");
      break;
    case ContentCoding::Gzip:
      body = chars_of(file.gzip);
      res.set_header("Content-Encoding", "gzip");
      break;
    case ContentCoding::Identity:
      body = chars_of(file.bytes());
      break;
  }
  if (compressed) res.set_header("Vary", "Accept-Encoding");
  res.set_header("Content-Security-Policy", content_security_policy());
  res.set_header("Cache-Control", std::string(file.immutable ? kForGood : kRevalidate));
  stored_content(res, body, std::string(file.mime));
}

}  // namespace

struct HttpTransport::Impl {
  App& app;
  HttpOptions options;
  Server server;
  std::uint16_t port = 0;
  std::thread listener;
  std::unique_ptr<UiThread> ui = std::make_unique<UiThread>();
  std::mutex streams_mutex;
  std::vector<std::shared_ptr<EventStream>> streams;
  bool stopping = false;
  UploadFolder uploads{options.upload_max_bytes};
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

  void viewed_file(const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req, true)) return plain(res, 401, "unauthorized");
    fs::path file;
    {
      std::lock_guard lock(viewed_mutex);
      file = viewed;
    }
    if (file.empty()) return plain(res, 404, "not found");
    auto bytes = read_whole(file);
    if (!bytes) return plain(res, 404, "not found");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "inline");
    res.set_content(std::move(*bytes), std::string(mime_type(file)));
  }

  bool token_ok(const httplib::Request& req, bool from_query) const {
    const std::string given =
        from_query ? req.get_param_value("token") : req.get_header_value("X-Tessaran-Token");
    return token_matches(given, options.token);
  }

  void serve_file(httplib::Response& res, const fs::path& file) {
    auto bytes = read_whole(file);
    if (!bytes) return plain(res, 404, "not found");
    res.set_header("Content-Security-Policy", content_security_policy());
    res.set_header("Cache-Control", std::string(kRevalidate));
    res.set_content(std::move(*bytes), std::string(mime_type(file)));
  }

  void page_file(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    if (!options.frontend_dir.empty()) {
      bool outside = false;
      const auto file = file_inside(options.frontend_dir, options.frontend_dir / fs::path(path).relative_path(), outside);
      if (!file) return plain(res, outside ? 403 : 404, outside ? "forbidden" : "not found");
      return serve_file(res, *file);
    }
    if (options.embedded) {
      if (auto file = options.embedded(path)) return embedded_file(req, res, *file);
    }
    plain(res, 404, "not found");
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req, true)) return plain(res, 401, "unauthorized");
    const fs::path requested = req.get_param_value("path");
    if (!requested.is_absolute()) return plain(res, 404, "not found");
    bool outside = false;
    const auto file = file_inside(app.thumbs_dir(), requested, outside);
    if (!file) return plain(res, outside ? 403 : 404, outside ? "forbidden" : "not found");
    serve_file(res, *file);
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req, false)) return plain(res, 401, "unauthorized");
    std::string command = req.matches[1];
    Payload payload = req.get_header_value("Content-Type").starts_with("application/octet-stream")
                          ? Payload(RawBytes{{req.body.begin(), req.body.end()}})
                          : Payload(req.body.empty() ? std::string("null") : req.body);
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto done = answer->get_future();
    ui->post([this, command = std::move(command), payload = std::move(payload), answer]() mutable {
      app.invoke(std::move(command), std::move(payload),
                 [answer](bool ok, std::string json) { answer->set_value({ok, std::move(json)}); });
    });
    auto [ok, json] = done.get();
    res.status = ok ? 200 : 422;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(json), "application/json");
  }

  void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
    if (!token_ok(req, false)) return plain(res, 401, "unauthorized");
    const std::string length = req.get_header_value("Content-Length");
    std::uint64_t declared = 0;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
    if (ec == std::errc() && end == length.data() + length.size() && declared > uploads.max_bytes()) {
      return plain(res, 413, fmt::format("file larger than {} bytes", uploads.max_bytes()));
    }
    auto kept = uploads.receive(req.get_param_value("name"), body);
    if (!kept) return plain(res, kept.error().too_large ? 413 : 500, kept.error().message);
    res.set_header("Cache-Control", "no-store");
    res.set_content(json::to_compact(kept->string()), "application/json");
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req, true)) return plain(res, 401, "unauthorized");
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(streams_mutex);
      if (stopping) return plain(res, 503, "stopping");
      streams.push_back(stream);
    }
    stream->push(": connected\n\n");
    const int id = app.events().subscribe(
        [stream](const std::string& event, const std::string& json) { stream->push(sse_chunk(event, json)); });
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
          auto chunk = stream->next();
          if (!chunk) {
            sink.done();
            return true;
          }
          return sink.write(chunk->data(), chunk->size());
        },
        [this, stream, id](bool) {
          app.events().unsubscribe(id);
          std::lock_guard lock(streams_mutex);
          std::erase(streams, stream);
        });
  }

  httplib::Server::HandlerResponse check_peer(const httplib::Request& req, httplib::Response& res) const {
    const bool origin_ok = !req.has_header("Origin") || origin_allowed(req.get_header_value("Origin"), port);
    if (host_allowed(req.get_header_value("Host"), port) && origin_ok) return httplib::Server::HandlerResponse::Unhandled;
    plain(res, 403, "forbidden");
    return httplib::Server::HandlerResponse::Handled;
  }

  void stop() {
    {
      std::lock_guard lock(streams_mutex);
      stopping = true;
      for (auto& s : streams) s->close();
    }
    server.stop();
    if (listener.joinable()) listener.join();
    ui.reset();  // runs what is still queued
  }
};

HttpTransport::HttpTransport(App& app, HttpOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {}

HttpTransport::~HttpTransport() {
  impl_->stop();
  impl_->app.set_file_viewer({});
}

std::uint16_t HttpTransport::port() const { return impl_->port; }

const std::string& HttpTransport::token() const { return impl_->options.token; }

std::expected<void, std::string> HttpTransport::start() {
  Impl& m = *impl_;
  if (m.options.token.empty()) return std::unexpected(std::string("no token"));
  auto& s = m.server;
  s.new_task_queue = [] { return new ConnectionThreads(kMaxConnectionThreads); };
  s.set_keep_alive_max_count(1000000);
  s.set_keep_alive_timeout(2);
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_tcp_nodelay(true);
  s.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) { return m.check_peer(req, res); });
  s.Post(R"(/ipc/([^/]+))", [&m](const httplib::Request& req, httplib::Response& res) { m.ipc(req, res); });
  s.Post("/upload", [&m](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
    m.upload(req, res, body);
  });
  s.Get("/events", [&m](const httplib::Request& req, httplib::Response& res) { m.events(req, res); });
  s.Get("/asset", [&m](const httplib::Request& req, httplib::Response& res) { m.asset(req, res); });
  s.Get("/viewed", [&m](const httplib::Request& req, httplib::Response& res) { m.viewed_file(req, res); });
  m.app.set_file_viewer([&m](const std::string& uri) { return m.view(uri); });
  s.Get(R"(/.*)", [&m](const httplib::Request& req, httplib::Response& res) { m.page_file(req, res); });
  if (m.options.port == 0) {
    const int port = s.bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected(std::string("could not bind 127.0.0.1"));
    m.port = static_cast<std::uint16_t>(port);
  } else {
    if (!s.bind_to_port("127.0.0.1", m.options.port)) {
      return std::unexpected(fmt::format("could not bind 127.0.0.1:{}", m.options.port));
    }
    m.port = m.options.port;
  }
  s.deepen_backlog();
  m.listener = std::thread([&s] { s.listen_after_bind(); });
  return {};
}

}  // namespace tq::app
