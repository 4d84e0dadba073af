#pragma once
// The socket side of the order interface's HTTP/1.1 server: a listening socket on an IPv4
// loopback address, and one accepted connection that carries exactly one request and its answer
// under a whole-request deadline and a write time-out. Knows nothing of routes or the
// application; the bytes are parsed by http_request.hpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/automation/http_request.hpp"

namespace tq::automation::http {

using Clock = std::chrono::steady_clock;

/// An owned file descriptor (closed on destruction).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// Why accept() gave no connection.
struct AcceptFailure {
  int error = 0;           // errno
  bool transient = false;  // the next accept may well work (interrupted, aborted, out of descriptors)
  std::string text() const;
};

/// A listening TCP socket.
class Listener {
 public:
  /// Binds and listens on `address`, "a.b.c.d:port" with an IPv4 loopback address (port 0 picks a
  /// free one). Failure: the platform's error text.
  static std::expected<Listener, std::string> bind(std::string_view address);

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }
  /// The next pending connection (non-blocking, close-on-exec), or why there is none; EAGAIN
  /// (nothing pending after all) is a transient failure with error EAGAIN.
  std::expected<Fd, AcceptFailure> accept() const;

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

/// Why a request could not be read.
enum class ReadFailure {
  Closed,     // the peer closed before sending anything
  TimedOut,   // the whole-request deadline passed
  Malformed,  // the head breaks the grammar or is too large; answered 400
  Broken,     // the peer went away or the socket failed mid-request
};

/// Why a body could not be read.
enum class BodyFailure { TooLarge, Malformed, TimedOut, Broken };

/// One accepted connection: one request read before `deadline`, one answer, then close.
class Connection {
 public:
  Connection(Fd fd, Clock::time_point deadline, Clock::duration write_timeout)
      : fd_(std::move(fd)), deadline_(deadline), write_timeout_(write_timeout) {}

  std::expected<RequestHead, ReadFailure> read_head();
  /// Reads the body the framing declares, at most `limit` bytes of it (more is TooLarge). Sends
  /// "100 Continue" first when the client asked for it.
  std::expected<std::string, BodyFailure> read_body(const BodyFraming& framing, std::size_t limit);
  /// Sends the answer with Content-Type, Content-Length and "Connection: close"; false when the
  /// peer went away or did not take the bytes within the write time-out.
  bool respond(int status, std::string_view content_type, std::string_view body);
  /// Closes the connection (request bytes left unread are dropped with it).
  void close();

 private:
  enum class Wait { Ready, TimedOut, Failed };
  Wait wait(short events, Clock::time_point until) const;
  /// Reads what is there into buffer_ (waiting until `until`); false at end of stream or failure.
  std::expected<std::size_t, ReadFailure> fill(Clock::time_point until);
  bool send_all(std::string_view bytes, Clock::time_point until);

  Fd fd_;
  Clock::time_point deadline_;
  Clock::duration write_timeout_;
  std::string buffer_;         // bytes received and not yet taken
};

/// The reason phrase of the status codes the server sends.
std::string_view reason_phrase(int status);

}  // namespace tq::automation::http
