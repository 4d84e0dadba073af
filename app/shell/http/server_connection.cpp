/*
 * Takes one client connection from its request's head to its end as a state machine driven by the
 * poll loop. The loop asks what to wait for and then calls for a step; reading gathers head and
 * body, the route gets the request, and its reply comes back as a delivered letter. The current
 * stage decides what the next call does. Reaching Done closes nothing by itself: the loop sees it,
 * calls end and destroys the object.
 */
#include "app/shell/http/server_connection.hpp"

#include <poll.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

namespace tq::http {
namespace {

/// A streamed answer whose client takes less than this falls behind for good and is closed.
constexpr std::size_t kMaxStreamBacklog = 16u << 20;

/// The body deadline of the limits' rule for a body of at most `bytes`.
Clock::time_point body_deadline(const ServerLimits& limits, Clock::time_point now, std::uint64_t bytes) {
  const std::uint64_t rate = std::max<std::uint64_t>(1, limits.body_bytes_per_second);
  const auto seconds = std::min<std::uint64_t>(bytes / rate, 7 * 24 * 3600);  // a week at most: no overflow
  return now + limits.body_allowance + std::chrono::seconds(seconds);
}

}  // namespace

// config is kept by reference, so it must outlive the connection.
ServerConnection::ServerConnection(std::uint64_t id, Fd fd, const ServerConfig& config, std::shared_ptr<Mailbox> box)
    : id_(id),
      config_(config),
      box_(std::move(box)),
      conn_(std::move(fd), Clock::now() + config.limits.head_deadline, config.limits.write_timeout) {}

short ServerConnection::events() const {
  switch (stage_) {
    case Stage::Answer: return POLLOUT;
    case Stage::Draining: return POLLIN;
    default: return static_cast<short>(conn_.sending() ? POLLIN | POLLOUT : POLLIN);
  }
}

Clock::time_point ServerConnection::due() const {
  switch (stage_) {
    case Stage::Waiting:
    // No time is due while the route works, so a slow route is not cut off here.
    case Stage::Done: return Clock::time_point::max();
    case Stage::Answer: return conn_.write_deadline();
    case Stage::Draining: return drain_until_;
    case Stage::Streaming: return conn_.sending() ? std::min(conn_.write_deadline(), quiet_until_) : quiet_until_;
    default: return conn_.deadline();
  }
}

// Marks the connection Done rather than closing it on the spot, so closed_ is kept and end can
// still call it when the loop removes the connection.
template <class Work>
void ServerConnection::guarded(const Work& work) {
  try {
    work();
  } catch (const std::exception&) {
    // Out of memory (or a route's failure) for one request: its connection is closed and serving
    // goes on.
    stage_ = Stage::Done;
  }
}

void ServerConnection::read() {
  guarded([&] { read_step(); });
}

void ServerConnection::step(Clock::time_point now) {
  guarded([&] { step_now(now); });
}

void ServerConnection::deliver(Mailbox::Letter& letter, Clock::time_point now) {
  // A second answer to the same request finds the stage past Waiting and is dropped, as is a chunk
  // that comes before its stream has started.
  const bool fits = letter.kind == Mailbox::Kind::Chunk ? stage_ == Stage::Streaming : stage_ == Stage::Waiting;
  if (!fits) {
    if (letter.closed) letter.closed();
    return;
  }
  guarded([&] { take(letter, now); });
}

void ServerConnection::end() {
  if (closed_) std::exchange(closed_, nullptr)();
}

void ServerConnection::answer(const Answer& a) {
  conn_.queue_answer(a.status, a.content_type, a.body, a.headers);
  stage_ = Stage::Answer;
}

void ServerConnection::error_answer(int status) { answer(config_.error_answer(status)); }

// The body has been read (or could not be): the route takes the request.
void ServerConnection::finish_body(std::optional<BodyFailure> failure) {
  request_.failure = failure;
  // Set before the route is called, because an answer fits only a Waiting connection. read_ is
  // emptied before the call as well, which lets go of the sink before the route gets the request.
  stage_ = Stage::Waiting;
  auto then = std::move(read_.then);
  read_ = {};
  if (then) then(std::move(request_), Reply(box_, id_));
}

void ServerConnection::read_step() {
  const ServerLimits& limits = config_.limits;
  // Head runs on into Body within one call, so a request that has come whole is read without
  // another poll.
  if (stage_ == Stage::Head) {
    auto head = conn_.try_head();
    if (!head) return;
    if (!*head) {
      if (head->error() == ReadFailure::Malformed) return error_answer(400);
      stage_ = Stage::Done;
      return;
    }
    request_.head = std::move(**head);
    const auto framing = body_framing(request_.head);
    if (!framing) return error_answer(400);
    request_.framing = *framing;
    auto action = config_.router(request_.head, request_.framing);
    if (auto* now = std::get_if<Answer>(&action)) return answer(*now);
    read_ = std::move(std::get<ReadBody>(action));
    stage_ = Stage::Body;
    if (limits.body_allowance.count() > 0) {
      // Without a declared length the route's limit stands in. With an allowance of 2000 ms and
      // 100,000 bytes per second, a declared 1,000,000 bytes get 2 + 10 = 12 seconds from now.
      const bool declared = request_.framing.kind == BodyFraming::Kind::Length;
      conn_.set_deadline(body_deadline(limits, Clock::now(), declared ? request_.framing.length : read_.limit));
    }
  }
  if (stage_ == Stage::Body) {
    // try_flush gives true when all is sent, false on failure and an empty result while bytes
    // remain; empty does not equal false, so reading goes on.
    if (conn_.sending() && conn_.try_flush() == false) {
      stage_ = Stage::Done;
      return;
    }
    if (read_.sink) {
      auto body = conn_.try_body_into(request_.framing, read_.limit, read_.sink);
      if (!body) return;
      finish_body(*body ? std::nullopt : std::optional(body->error()));
    } else {
      auto body = conn_.try_body(request_.framing, read_.limit);
      if (!body) return;
      if (*body) request_.body = std::move(**body);
      finish_body(*body ? std::nullopt : std::optional(body->error()));
    }
  }
}

void ServerConnection::step_now(Clock::time_point now) {
  const ServerLimits& limits = config_.limits;
  if (stage_ == Stage::Answer) {
    // Sent: the client reads it while what it still sends is dropped. Failed, or not taken in
    // time: the connection is through.
    const auto flushed = conn_.try_flush();
    if (flushed == true) {
      conn_.end_sending();
      stage_ = Stage::Draining;
      drain_until_ = now + limits.drain_time;
    } else if (flushed.has_value() || now >= conn_.write_deadline()) {
      stage_ = Stage::Done;
    }
    if (stage_ != Stage::Draining) return;
  }
  if (stage_ == Stage::Draining) {
    if (conn_.try_drain(limits.drain_bytes).has_value() || now >= drain_until_) stage_ = Stage::Done;
    return;
  }
  if (stage_ == Stage::Streaming) {
    if (!conn_.sending() && now >= quiet_until_) {
      conn_.queue_chunk(keep_alive_);
      quiet_until_ = now + limits.keep_alive_interval;
    }
    const auto flushed = conn_.try_flush();
    // What the client sends on a stream is dropped; its end is the stream's.
    if (flushed == false || (!flushed && now >= conn_.write_deadline()) ||
        conn_.try_drain(std::numeric_limits<std::size_t>::max()).has_value()) {
      stage_ = Stage::Done;
    }
    return;
  }
  if (stage_ == Stage::Waiting || stage_ == Stage::Done) return;
  // Reading comes before the deadline check, so bytes already here still count, and the deadline
  // compared is the body's if the head was completed just now.
  read_step();
  if (now < conn_.deadline()) return;
  if (stage_ == Stage::Head) error_answer(408);
  // Nothing is answered here: the route gets the request with the failure and decides the reply.
  // After a 408 the stage is Answer, so this does not run as well.
  if (stage_ == Stage::Body) finish_body(BodyFailure::TimedOut);
}

void ServerConnection::take(Mailbox::Letter& letter, Clock::time_point now) {
  const Answer& a = letter.answer;
  switch (letter.kind) {
    case Mailbox::Kind::Answer: answer(a); break;
    case Mailbox::Kind::Stream:
      conn_.queue_stream_head(a.status, a.content_type, a.headers);
      stage_ = Stage::Streaming;
      keep_alive_ = std::move(letter.keep_alive);
      closed_ = std::move(letter.closed);
      quiet_until_ = now + config_.limits.keep_alive_interval;
      break;
    case Mailbox::Kind::Chunk:
      conn_.queue_chunk(a.body);
      quiet_until_ = now + config_.limits.keep_alive_interval;
      // Past 16,777,216 queued bytes the stream ends, and the step below then does nothing more.
      if (conn_.queued() > kMaxStreamBacklog) stage_ = Stage::Done;
      break;
  }
  step_now(now);
}

}  // namespace tq::http
