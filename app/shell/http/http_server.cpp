#include "app/shell/http/http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "app/shell/http/server_connection.hpp"
#include "app/shell/http/server_mailbox.hpp"
#include "core/files/fd.hpp"

namespace tq::http {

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

/// The accepts after a transient failure of the listener (no descriptor or memory left): none for
/// a rest that doubles from 10 ms to 1 s with each failure in a row; the first failure of a run is
/// the one reported, and an accept that succeeds ends the run.
class AcceptBackoff {
 public:
  /// The end of the rest, none when not resting (a rest that is over ends here).
  std::optional<Clock::time_point> resting(Clock::time_point now) {
    if (until_ && now >= *until_) until_.reset();
    return until_;
  }
  /// A transient failure at `now`: true when it opens a run.
  bool failed(Clock::time_point now) {
    const bool first = !failing_;
    failing_ = true;
    until_ = now + rest_;
    rest_ = std::min(rest_ * 2, kLongest);
    return first;
  }
  void succeeded() {
    failing_ = false;
    rest_ = kShortest;
  }

 private:
  static constexpr auto kShortest = std::chrono::milliseconds(10);
  static constexpr auto kLongest = std::chrono::milliseconds(1000);
  bool failing_ = false;
  std::chrono::milliseconds rest_ = kShortest;
  std::optional<Clock::time_point> until_;
};

/// Over the bound: the client hears why before the connection closes. What it has sent so far
/// is taken first, so that closing does not reset the connection under the answer.
void refuse(Fd fd, const ServerConfig& config) {
  Connection conn(std::move(fd), Clock::now(), config.limits.write_timeout);
  [[maybe_unused]] const auto head = conn.try_head();
  const Answer a = config.error_answer(503);
  conn.queue_answer(a.status, a.content_type, a.body, a.headers);
  [[maybe_unused]] const auto sent = conn.try_flush();
}

/// The poll timeout until `next`: none (-1) without one, else whole milliseconds rounded up.
int poll_timeout(std::optional<Clock::time_point> next, Clock::time_point now) {
  if (!next) return -1;
  return static_cast<int>(std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count(), 0,
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

Server::Server(Listener listener, ServerConfig config, std::shared_ptr<Mailbox> box)
    : listener_(std::move(listener)), config_(std::move(config)), box_(std::move(box)) {}

std::expected<std::unique_ptr<Server>, std::string> Server::start(Listener listener, ServerConfig config) {
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(files::error_text(errno));
  auto box = std::make_shared<Mailbox>(Fd(pipe_fds[0]), Fd(pipe_fds[1]));
  std::unique_ptr<Server> server(new Server(std::move(listener), std::move(config), std::move(box)));
  try {
    server->thread_ = std::thread([s = server.get()] { s->serve(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return server;
}

Server::~Server() {
  box_->request_stop();
  if (thread_.joinable()) thread_.join();
}

void Server::serve() {
  std::map<std::uint64_t, std::unique_ptr<ServerConnection>> open;
  std::uint64_t next_id = 0;
  std::vector<pollfd> fds;
  std::vector<ServerConnection*> polled;
  AcceptBackoff backoff;
  bool listening = true;  // false once the listener itself has failed

  const auto close_done = [&] {
    std::erase_if(open, [](const auto& entry) {
      if (!entry.second->done()) return false;
      entry.second->end();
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
      if (c->waiting()) continue;
      fds.push_back({c->fd(), c->events(), 0});
      polled.push_back(c.get());
    }
    if (::poll(fds.data(), fds.size(), 0) > 0) {
      const auto now = Clock::now();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (fds[i].revents != 0) polled[i]->step(now);
      }
    }
    close_done();
  };

  while (!box_->stop_requested()) {
    for (auto& letter : box_->take()) {
      const auto found = open.find(letter.id);
      if (found != open.end()) {
        found->second->deliver(letter, Clock::now());
      } else if (letter.closed) {
        letter.closed();
      }
    }
    close_done();

    const auto now = Clock::now();
    const auto resting = backoff.resting(now);
    fds.clear();
    polled.clear();
    fds.push_back({box_->wake_fd(), POLLIN, 0});
    fds.push_back({resting || !listening ? -1 : listener_.fd(), POLLIN, 0});
    std::optional<Clock::time_point> next = resting;
    for (const auto& [id, c] : open) {
      // A connection waiting for its answer is not watched: nothing it does matters until then.
      fds.push_back({c->waiting() ? -1 : c->fd(), c->events(), 0});
      polled.push_back(c.get());
      if (c->due() != Clock::time_point::max()) next = next ? std::min(*next, c->due()) : c->due();
    }
    if (::poll(fds.data(), fds.size(), poll_timeout(next, now)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) box_->drain_wake();

    const auto after = Clock::now();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      ServerConnection& c = *polled[i];
      if (fds[i + 2].revents == 0 && after < c.due()) continue;
      c.step(after);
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
        if (backoff.failed(Clock::now()) && config_.accept_failed) config_.accept_failed(fd.error().text());
        break;
      }
      backoff.succeeded();
      if (open.size() >= config_.limits.max_open_connections) reap();
      if (open.size() >= config_.limits.max_open_connections) {
        refuse(std::move(*fd), config_);
        continue;
      }
      const std::uint64_t id = next_id++;
      open.emplace(id, std::make_unique<ServerConnection>(id, std::move(*fd), config_, box_)).first->second->read();
    }
  }

  // The end: no more answers come in; every stream hears that its connection is gone.
  for (auto& letter : box_->close()) {
    if (letter.closed) letter.closed();
  }
  for (auto& [id, c] : open) c->end();
}

}  // namespace tq::http
