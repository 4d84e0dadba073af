/*
 * Listens on a loopback address and carries one HTTP exchange per connection over a non-blocking
 * socket. The try_ methods go as far as the socket allows and return an empty step when it would
 * block; their progress stays in the connection, so the caller waits for readiness and calls again
 * with the same arguments. The read_ methods and send_all are loops around them that wait with
 * poll. The head must be taken before the body, since both come out of one buffer. Answers are
 * first queued with a deadline, then flushed.
 */
#include "app/shell/http/http_connection.hpp"
#include "core/files/fd.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace tq::http {
namespace {

// Separates errors that concern one incoming connection or a passing shortage, after which
// accepting can go on, from those of the listening socket itself, such as EBADF.
bool transient_accept_error(int e) {
  switch (e) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
    case EPROTO:
    case ETIMEDOUT:
    // Network errors of the new connection that Linux passes on through accept().
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

/// A body read to its end (an empty step would be one still under way).
const std::expected<void, BodyFailure> kWhole{};

}  // namespace

std::string AcceptFailure::text() const { return files::error_text(error); }

std::expected<Listener, std::string> Listener::bind(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("invalid address {}", address));
  const std::string host(address.substr(0, colon));
  const auto port_text = address.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Parsing stops at the first character that isn't a digit, so the end is checked too: "80x"
  // would otherwise pass as 80. inet_pton takes numeric addresses only, so "localhost:80" is
  // refused.
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535 ||
      inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return std::unexpected(fmt::format("invalid address {}", address));
  }
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) return std::unexpected("only a loopback address may be bound");
  addr.sin_port = htons(static_cast<std::uint16_t>(port));

  Listener out;
  out.fd_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!out.fd_) return std::unexpected(files::error_text(errno));
  // Lets a restarted program bind its port again while old connections still linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(out.fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(out.fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(out.fd_.get(), SOMAXCONN) != 0) {
    return std::unexpected(files::error_text(errno));
  }
  // With port 0 the system picks a free one, so the real number has to be asked for after binding.
  socklen_t len = sizeof addr;
  if (::getsockname(out.fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(files::error_text(errno));
  }
  out.port_ = ntohs(addr.sin_port);
  return out;
}

std::expected<Fd, AcceptFailure> Listener::accept() const {
  // On Linux the new socket doesn't inherit the listener's non-blocking mode. Without the flag
  // here, the try_ methods would block instead of returning an empty step.
  const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    const int e = errno == EWOULDBLOCK ? EAGAIN : errno;
    return std::unexpected(AcceptFailure{e, transient_accept_error(e)});
  }
  return Fd(fd);
}

Connection::Wait Connection::wait(short events, Clock::time_point until) const {
  for (;;) {
    // Worked out anew on each turn, so an interrupted poll doesn't extend the deadline. Rounding
    // up turns 0.4 ms into 1 ms; rounding down would give 0 and report a timeout too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return Wait::TimedOut;
    pollfd p{fd_.get(), events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    // A hang-up or socket error counts as ready, because the recv or send that follows then
    // reports what happened.
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0 ? Wait::Ready : Wait::Failed;
    if (r == 0) return Wait::TimedOut;
    if (errno != EINTR) return Wait::Failed;
  }
}

Connection::Received Connection::receive() {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return Received::Some;
    }
    if (n == 0) return Received::End;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Nothing : Received::Failed;
  }
}

std::optional<ReadFailure> Connection::wait_for_input() {
  // Each wait runs to the same deadline_, which isn't renewed here, so a client that sends byte by
  // byte gains no time.
  switch (wait(POLLIN, deadline_)) {
    case Wait::Ready: return std::nullopt;
    case Wait::TimedOut: return ReadFailure::TimedOut;
    case Wait::Failed: break;
  }
  return ReadFailure::Broken;
}

Step<std::expected<RequestHead, ReadFailure>> Connection::try_head() {
  for (;;) {
    if (const auto n = head_length(buffer_)) {
      auto head = parse_head(std::string_view(buffer_).substr(0, *n));
      // Removes the head alone. Bytes behind it that arrived in the same read are the start of the
      // body and stay for try_body_into.
      buffer_.erase(0, *n);
      if (!head) return std::unexpected(ReadFailure::Malformed);
      return std::move(*head);
    }
    // Tested only while the head is unfinished: once it is complete, body bytes read along with it
    // may rightly carry the buffer past the limit.
    if (buffer_.size() > kMaxHeadBytes || has_bare_line_feed(buffer_)) {
      return std::unexpected(ReadFailure::Malformed);
    }
    switch (receive()) {
      case Received::Some: continue;
      case Received::Nothing: return std::nullopt;
      // An end before the first byte is a client that left without asking; an end in the middle of
      // a head is a broken request.
      case Received::End: return std::unexpected(buffer_.empty() ? ReadFailure::Closed : ReadFailure::Broken);
      case Received::Failed: return std::unexpected(ReadFailure::Broken);
    }
  }
}

Step<std::expected<void, BodyFailure>> Connection::try_body_into(const BodyFraming& framing, std::size_t limit,
                                                                  const BodySink& sink) {
  if (framing.kind == BodyFraming::Kind::None) return kWhole;
  // Refuses by the announced length, before a byte is consumed and before the client is told to
  // continue.
  if (framing.kind == BodyFraming::Kind::Length && framing.length > limit) return std::unexpected(BodyFailure::TooLarge);
  if (framing.expect_continue && !continue_queued_) {
    // Set before sending, so a later call for the same body doesn't queue the interim answer
    // twice. If body bytes are already here, the client isn't waiting for it and it is left out.
    continue_queued_ = true;
    if (buffer_.empty()) {
      queue_bytes("HTTP/1.1 100 Continue\r\n\r\n", std::min(deadline_, Clock::now() + write_timeout_));
      // An empty step doesn't equal false, so a flush that would block passes this test and its
      // rest stays queued; only a broken connection ends the read.
      if (try_flush() == false) return std::unexpected(BodyFailure::Broken);
    }
  }
  for (;;) {
    if (framing.kind == BodyFraming::Kind::Length) {
      const auto left = static_cast<std::size_t>(framing.length) - body_taken_;
      // Never takes more than the body still lacks. With a length of 10 and 4 bytes buffered it
      // takes 4, and the next turn has 6 left.
      const auto take = std::min(left, buffer_.size());
      if (take > 0) {
        body_taken_ += take;
        const bool more = sink(std::string_view(buffer_).substr(0, take));
        buffer_.erase(0, take);
        if (!more) return std::unexpected(BodyFailure::Stopped);
      }
      if (body_taken_ == framing.length) return kWhole;
    } else {
      if (!decoder_) decoder_.emplace(limit);
      std::size_t used = 0;
      const auto status = decoder_->feed(buffer_, body_, used);
      buffer_.erase(0, used);
      // Decoded bytes reach the sink before the status is looked at, so a sink may receive pieces
      // of a body that then proves malformed or too large. Only a successful return means the body
      // is complete.
      if (!body_.empty()) {
        const bool more = sink(body_);
        decoder_->taken(body_.size());
        body_.clear();
        if (!more) return std::unexpected(BodyFailure::Stopped);
      }
      switch (status) {
        case ChunkedDecoder::Status::Done: return kWhole;
        case ChunkedDecoder::Status::TooLarge: return std::unexpected(BodyFailure::TooLarge);
        case ChunkedDecoder::Status::Malformed: return std::unexpected(BodyFailure::Malformed);
        case ChunkedDecoder::Status::NeedMore: break;
      }
    }
    switch (receive()) {
      case Received::Some: continue;
      case Received::Nothing: return std::nullopt;
      case Received::End:
      case Received::Failed: return std::unexpected(BodyFailure::Broken);
    }
  }
}

Step<std::expected<std::string, BodyFailure>> Connection::try_body(const BodyFraming& framing, std::size_t limit) {
  // The pieces gather in a member rather than a local, because an empty step leaves this method
  // with the body half read.
  auto done = try_body_into(framing, limit, [this](std::string_view piece) {
    kept_.append(piece);
    return true;
  });
  if (!done) return std::nullopt;
  if (!*done) return std::unexpected(done->error());
  return std::move(kept_);
}

std::expected<RequestHead, ReadFailure> Connection::read_head() {
  for (;;) {
    if (auto head = try_head()) return std::move(*head);
    if (const auto failure = wait_for_input()) return std::unexpected(*failure);
  }
}

std::expected<std::string, BodyFailure> Connection::read_body(const BodyFraming& framing, std::size_t limit) {
  for (;;) {
    if (auto body = try_body(framing, limit)) return std::move(*body);
    // An empty step can also mean that the interim answer is stuck. This must be dealt with before
    // waiting for input: the client may hold its body back until it sees that answer, and both
    // sides would wait until the deadline.
    if (sending()) {
      // The interim answer did not go at once.
      if (!send_all("", write_deadline_)) return std::unexpected(BodyFailure::Broken);
      continue;
    }
    if (const auto failure = wait_for_input()) {
      return std::unexpected(*failure == ReadFailure::TimedOut ? BodyFailure::TimedOut : BodyFailure::Broken);
    }
  }
}

void Connection::queue_bytes(std::string_view bytes, Clock::time_point until) {
  // Drops what has been sent and keeps the rest, so new bytes follow the unsent ones in order.
  // sent_ is an offset into out_ and has to be reset with it. The new deadline then covers
  // everything queued.
  out_.erase(0, sent_);
  sent_ = 0;
  out_.append(bytes);
  write_deadline_ = until;
}

void Connection::queue_answer(int status, std::string_view content_type, std::string_view body,
                              std::string_view extra_headers) {
  // extra_headers goes in as it is, so each header in it must end with its own CRLF.
  queue_bytes(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n",
                          status, reason_phrase(status), content_type, body.size(), extra_headers),
              Clock::now() + write_timeout_);
  out_.append(body);
}

void Connection::queue_stream_head(int status, std::string_view content_type, std::string_view extra_headers) {
  queue_bytes(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nTransfer-Encoding: chunked\r\n{}Connection: "
                          "close\r\n\r\n",
                          status, reason_phrase(status), content_type, extra_headers),
              Clock::now() + write_timeout_);
}

void Connection::queue_chunk(std::string_view bytes) {
  // The size is in hexadecimal: 26 bytes are sent as "1a", CRLF, the bytes, CRLF. Empty input
  // gives "0" and two CRLFs, which ends a chunked body, so pass it only as the last piece.
  queue_bytes(fmt::format("{:x}\r\n", bytes.size()), Clock::now() + write_timeout_);
  out_.append(bytes);
  out_.append("\r\n");
}

Step<bool> Connection::try_flush() {
  while (sending()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error here; otherwise SIGPIPE would by
    // default end the whole process.
    const ssize_t n = ::send(fd_.get(), out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    return false;
  }
  return true;
}

bool Connection::send_all(std::string_view bytes, Clock::time_point until) {
  // Empty bytes mean flushing what is already queued under its own deadline; `until` is then not
  // used.
  if (!bytes.empty()) queue_bytes(bytes, until);
  for (;;) {
    if (const auto done = try_flush()) return *done;
    if (wait(POLLOUT, write_deadline_) != Wait::Ready) return false;
  }
}

bool Connection::respond(int status, std::string_view content_type, std::string_view body) {
  queue_answer(status, content_type, body);
  return send_all("", write_deadline_);
}

// Closes only the sending half, so the client sees the end of the answer while its remaining bytes
// can still be read by try_drain. Call it once the queue is flushed, as nothing can be sent
// afterwards.
void Connection::end_sending() { ::shutdown(fd_.get(), SHUT_WR); }

// Reads and discards what the client still sends, because closing a TCP socket with unread input
// can reset the connection and cost the client the answer. True means there is nothing more to
// wait for: the end, an error or the limit. The count is kept across calls, so the limit holds for
// the whole drain.
Step<bool> Connection::try_drain(std::size_t limit) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      drained_ += static_cast<std::size_t>(n);
      if (drained_ >= limit) return true;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return true;
  }
}

void Connection::close() { fd_ = Fd(); }

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 422: return "Unprocessable Entity";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace tq::http
