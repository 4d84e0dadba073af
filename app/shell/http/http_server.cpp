#include "app/shell/http/http_server.hpp"
#include "core/files/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace tq::http {

/// The answers posted from any thread, taken by the serving loop; a pipe wakes the loop.
struct Mailbox {
  enum class Kind { Answer, Stream, Chunk };
  struct Letter {
    std::uint64_t id = 0;
    Kind kind = Kind::Answer;
    Answer answer;
    std::string keep_alive;
    std::function<void()> closed;
  };

  std::mutex mutex;
  std::vector<Letter> letters;
  bool open = true;  // false once the loop has ended: letters are dropped (a stream's closed called)
  bool stop = false;
  Fd wake_read, wake_write;

  void post(Letter letter) {
    {
      std::lock_guard lock(mutex);
      if (open) {
        letters.push_back(std::move(letter));
        letter.closed = nullptr;
      }
    }
    if (letter.closed) return letter.closed();
    wake();
  }
  void wake() const {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wake_write.get(), &byte, 1);  // a full pipe wakes the loop anyway
  }
  std::vector<Letter> take() {
    std::lock_guard lock(mutex);
    return std::exchange(letters, {});
  }
};

void Reply::answer(Answer a) const { box_->post({id_, Mailbox::Kind::Answer, std::move(a), {}, {}}); }

void Reply::stream(Answer head, std::string keep_alive, std::function<void()> closed) const {
  box_->post({id_, Mailbox::Kind::Stream, std::move(head), std::move(keep_alive), std::move(closed)});
}

void Reply::chunk(std::string bytes) const {
  Answer a;
  a.body = std::move(bytes);
  box_->post({id_, Mailbox::Kind::Chunk, std::move(a), {}, {}});
}

namespace {

constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
constexpr auto kLastBackoff = std::chrono::milliseconds(1000);
/// A streamed answer whose client takes less than this falls behind for good and is closed.
constexpr std::size_t kMaxStreamBacklog = 16u << 20;

/// One open connection and how far it has got.
struct Open {
  enum class Stage {
    Head,       // reading the head
    Body,       // reading the body its route wants
    Waiting,    // read, waiting for the route's answer
    Answer,     // sending the answer
    Draining,   // answered; what the client still sends is dropped until it ends its side
    Streaming,  // sending a streamed answer for as long as the client stays
    Done,       // to be closed
  };
  Open(std::uint64_t id_, Fd fd, const ServerLimits& limits)
      : id(id_), conn(std::move(fd), Clock::now() + limits.head_deadline, limits.write_timeout) {}

  std::uint64_t id;
  Connection conn;
  Stage stage = Stage::Head;
  Request request;
  ReadBody read;
  Clock::time_point drain_until{};
  Clock::time_point quiet_until{};  // a stream's next keep-alive
  std::string keep_alive;
  std::function<void()> closed;

  short events() const {
    switch (stage) {
      case Stage::Answer: return POLLOUT;
      case Stage::Draining: return POLLIN;
      default: return static_cast<short>(conn.sending() ? POLLIN | POLLOUT : POLLIN);
    }
  }
  Clock::time_point due() const {
    switch (stage) {
      case Stage::Waiting:
      case Stage::Done: return Clock::time_point::max();
      case Stage::Answer: return conn.write_deadline();
      case Stage::Draining: return drain_until;
      case Stage::Streaming: return conn.sending() ? std::min(conn.write_deadline(), quiet_until) : quiet_until;
      default: return conn.deadline();
    }
  }
};

/// The body deadline of the limits' rule for a body of at most `bytes`.
Clock::time_point body_deadline(const ServerLimits& limits, Clock::time_point now, std::uint64_t bytes) {
  const std::uint64_t rate = std::max<std::uint64_t>(1, limits.body_bytes_per_second);
  const auto seconds = std::min<std::uint64_t>(bytes / rate, 7 * 24 * 3600);  // a week at most: no overflow
  return now + limits.body_allowance + std::chrono::seconds(seconds);
}

}  // namespace

Server::Server(Listener listener, ServerConfig config, std::shared_ptr<Mailbox> box)
    : listener_(std::move(listener)), config_(std::move(config)), box_(std::move(box)) {}

std::expected<std::unique_ptr<Server>, std::string> Server::start(Listener listener, ServerConfig config) {
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(files::error_text(errno));
  auto box = std::make_shared<Mailbox>();
  box->wake_read = Fd(pipe_fds[0]);
  box->wake_write = Fd(pipe_fds[1]);
  std::unique_ptr<Server> server(new Server(std::move(listener), std::move(config), std::move(box)));
  try {
    server->thread_ = std::thread([s = server.get()] { s->serve(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return server;
}

Server::~Server() {
  {
    std::lock_guard lock(box_->mutex);
    box_->stop = true;
  }
  box_->wake();
  if (thread_.joinable()) thread_.join();
}

void Server::serve() {
  using Stage = Open::Stage;
  const ServerLimits& limits = config_.limits;
  std::map<std::uint64_t, std::unique_ptr<Open>> open;
  std::uint64_t next_id = 0;
  std::vector<pollfd> fds;
  std::vector<Open*> polled;
  bool failing = false;  // in a run of transient accept failures (the first one was reported)
  auto backoff = kFirstBackoff;
  std::optional<Clock::time_point> resting;  // no accept before then
  bool listening = true;                     // false once the listener itself has failed

  const auto guarded = [](Open& c, const auto& work) {
    try {
      work();
    } catch (const std::exception&) {
      // Out of memory (or a route's failure) for one request: its connection is closed and
      // serving goes on.
      c.stage = Stage::Done;
    }
  };
  const auto answer = [&](Open& c, const Answer& a) {
    c.conn.queue_answer(a.status, a.content_type, a.body, a.headers);
    c.stage = Stage::Answer;
  };
  const auto error_answer = [&](Open& c, int status) { answer(c, config_.error_answer(status)); };
  // The body has been read (or could not be): the route takes the request.
  const auto finish_body = [&](Open& c, std::optional<BodyFailure> failure) {
    c.request.failure = failure;
    c.stage = Stage::Waiting;
    auto then = std::move(c.read.then);
    c.read = {};
    if (then) then(std::move(c.request), Reply(box_, c.id));
  };
  const auto read_step = [&](Open& c) {
    if (c.stage == Stage::Head) {
      auto head = c.conn.try_head();
      if (!head) return;
      if (!*head) {
        if (head->error() == ReadFailure::Malformed) return error_answer(c, 400);
        c.stage = Stage::Done;
        return;
      }
      c.request.head = std::move(**head);
      const auto framing = body_framing(c.request.head);
      if (!framing) return error_answer(c, 400);
      c.request.framing = *framing;
      auto action = config_.router(c.request.head, c.request.framing);
      if (auto* now = std::get_if<Answer>(&action)) return answer(c, *now);
      c.read = std::move(std::get<ReadBody>(action));
      c.stage = Stage::Body;
      if (limits.body_allowance.count() > 0) {
        const bool declared = c.request.framing.kind == BodyFraming::Kind::Length;
        c.conn.set_deadline(body_deadline(limits, Clock::now(), declared ? c.request.framing.length : c.read.limit));
      }
    }
    if (c.stage == Stage::Body) {
      if (c.conn.sending() && c.conn.try_flush() == false) {
        c.stage = Stage::Done;
        return;
      }
      if (c.read.sink) {
        auto body = c.conn.try_body_into(c.request.framing, c.read.limit, c.read.sink);
        if (!body) return;
        finish_body(c, *body ? std::nullopt : std::optional(body->error()));
      } else {
        auto body = c.conn.try_body(c.request.framing, c.read.limit);
        if (!body) return;
        if (*body) c.request.body = std::move(**body);
        finish_body(c, *body ? std::nullopt : std::optional(body->error()));
      }
    }
  };
  const auto step = [&](Open& c, Clock::time_point now) {
    if (c.stage == Stage::Answer) {
      // Sent: the client reads it while what it still sends is dropped. Failed, or not taken in
      // time: the connection is through.
      const auto flushed = c.conn.try_flush();
      if (flushed == true) {
        c.conn.end_sending();
        c.stage = Stage::Draining;
        c.drain_until = now + limits.drain_time;
      } else if (flushed.has_value() || now >= c.conn.write_deadline()) {
        c.stage = Stage::Done;
      }
      if (c.stage != Stage::Draining) return;
    }
    if (c.stage == Stage::Draining) {
      if (c.conn.try_drain(limits.drain_bytes).has_value() || now >= c.drain_until) c.stage = Stage::Done;
      return;
    }
    if (c.stage == Stage::Streaming) {
      if (!c.conn.sending() && now >= c.quiet_until) {
        c.conn.queue_chunk(c.keep_alive);
        c.quiet_until = now + limits.keep_alive_interval;
      }
      const auto flushed = c.conn.try_flush();
      // What the client sends on a stream is dropped; its end is the stream's.
      if (flushed == false || (!flushed && now >= c.conn.write_deadline()) ||
          c.conn.try_drain(std::numeric_limits<std::size_t>::max()).has_value()) {
        c.stage = Stage::Done;
      }
      return;
    }
    if (c.stage == Stage::Waiting || c.stage == Stage::Done) return;
    read_step(c);
    if (now < c.conn.deadline()) return;
    if (c.stage == Stage::Head) error_answer(c, 408);
    if (c.stage == Stage::Body) finish_body(c, BodyFailure::TimedOut);
  };
  const auto deliver = [&](Mailbox::Letter& letter, Clock::time_point now) {
    const auto found = open.find(letter.id);
    Open* c = found == open.end() ? nullptr : found->second.get();
    const bool fits = c != nullptr && (letter.kind == Mailbox::Kind::Chunk ? c->stage == Stage::Streaming
                                                                           : c->stage == Stage::Waiting);
    if (!fits) {
      if (letter.closed) letter.closed();
      return;
    }
    guarded(*c, [&] {
      const Answer& a = letter.answer;
      switch (letter.kind) {
        case Mailbox::Kind::Answer: answer(*c, a); break;
        case Mailbox::Kind::Stream:
          c->conn.queue_stream_head(a.status, a.content_type, a.headers);
          c->stage = Stage::Streaming;
          c->keep_alive = std::move(letter.keep_alive);
          c->closed = std::move(letter.closed);
          c->quiet_until = now + limits.keep_alive_interval;
          break;
        case Mailbox::Kind::Chunk:
          c->conn.queue_chunk(a.body);
          c->quiet_until = now + limits.keep_alive_interval;
          if (c->conn.queued() > kMaxStreamBacklog) c->stage = Stage::Done;
          break;
      }
      step(*c, now);
    });
  };
  const auto close_done = [&] {
    std::erase_if(open, [](const auto& entry) {
      Open& c = *entry.second;
      if (c.stage != Stage::Done) return false;
      if (c.closed) std::exchange(c.closed, nullptr)();
      return true;
    });
  };
  // Before a connection is refused for want of a slot: the open ones are looked at once more
  // without waiting, so that those whose clients have gone since the last poll (a client that
  // reconnects for every request closes one just before it opens the next) free their slots now.
  const auto reap = [&] {
    fds.clear();
    polled.clear();
    for (const auto& [id, c] : open) {
      if (c->stage == Stage::Waiting) continue;
      fds.push_back({c->conn.fd(), c->events(), 0});
      polled.push_back(c.get());
    }
    if (::poll(fds.data(), fds.size(), 0) > 0) {
      const auto now = Clock::now();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (fds[i].revents != 0) guarded(*polled[i], [&] { step(*polled[i], now); });
      }
    }
    close_done();
  };
  const auto refuse = [&](Fd fd) {
    // Over the bound: the client hears why before the connection closes. What it has sent so far
    // is taken first, so that closing does not reset the connection under the answer.
    Connection conn(std::move(fd), Clock::now(), limits.write_timeout);
    [[maybe_unused]] const auto head = conn.try_head();
    const Answer a = config_.error_answer(503);
    conn.queue_answer(a.status, a.content_type, a.body, a.headers);
    [[maybe_unused]] const auto sent = conn.try_flush();
  };

  for (;;) {
    {
      std::lock_guard lock(box_->mutex);
      if (box_->stop) break;
    }
    for (auto& letter : box_->take()) deliver(letter, Clock::now());
    close_done();

    const auto now = Clock::now();
    if (resting && now >= *resting) resting.reset();
    fds.clear();
    polled.clear();
    fds.push_back({box_->wake_read.get(), POLLIN, 0});
    fds.push_back({resting || !listening ? -1 : listener_.fd(), POLLIN, 0});
    std::optional<Clock::time_point> next = resting;
    for (const auto& [id, c] : open) {
      // A connection waiting for its answer is not watched: nothing it does matters until then.
      fds.push_back({c->stage == Stage::Waiting ? -1 : c->conn.fd(), c->events(), 0});
      polled.push_back(c.get());
      if (c->due() != Clock::time_point::max()) next = next ? std::min(*next, c->due()) : c->due();
    }
    int timeout = -1;
    if (next) {
      timeout = static_cast<int>(std::clamp<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(*next - now).count(), 0, std::numeric_limits<int>::max()));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      char buf[256];
      while (::read(box_->wake_read.get(), buf, sizeof buf) > 0) {
      }
    }

    const auto after = Clock::now();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Open& c = *polled[i];
      if (fds[i + 2].revents == 0 && after < c.due()) continue;
      guarded(c, [&] { step(c, after); });
    }

    if (fds[1].revents == 0) continue;
    close_done();  // a connection that is through holds no slot
    for (;;) {
      auto fd = listener_.accept();
      if (!fd) {
        if (fd.error().error == EAGAIN) break;
        if (!fd.error().transient) {
          listening = false;  // the listener itself is gone: the open connections are still served
          break;
        }
        if (!failing && config_.accept_failed) config_.accept_failed(fd.error().text());
        failing = true;
        resting = Clock::now() + backoff;
        backoff = std::min(backoff * 2, kLastBackoff);
        break;
      }
      failing = false;
      backoff = kFirstBackoff;
      if (open.size() >= limits.max_open_connections) reap();
      if (open.size() >= limits.max_open_connections) {
        refuse(std::move(*fd));
        continue;
      }
      const std::uint64_t id = next_id++;
      Open& c = *open.emplace(id, std::make_unique<Open>(id, std::move(*fd), limits)).first->second;
      guarded(c, [&] { read_step(c); });  // the request may be there already
    }
  }

  // The end: no more answers come in; every stream hears that its connection is gone.
  std::vector<Mailbox::Letter> left;
  {
    std::lock_guard lock(box_->mutex);
    box_->open = false;
    left = std::exchange(box_->letters, {});
  }
  for (auto& letter : left) {
    if (letter.closed) letter.closed();
  }
  for (auto& [id, c] : open) {
    if (c->closed) std::exchange(c->closed, nullptr)();
  }
}

}  // namespace tq::http
