#pragma once
// The socket side of the loopback HTTP/1.1 servers (http_server.hpp): a listening socket on an
// IPv4 loopback address, and one accepted connection that carries exactly one request and its
// answer (whole, or streamed in chunks) under a request deadline and a write time-out. A connection is read and written either
// step by step without waiting (try_head, try_body, queue_answer, try_flush: what a server that
// watches many connections at once calls when poll() says the socket is ready) or to the end,
// waiting (read_head, read_body, respond). Knows nothing of routes or the application; the bytes
// are parsed by http_request.hpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/http/http_request.hpp"
#include "core/files/fd.hpp"

namespace tq::http {

using Clock = std::chrono::steady_clock;

using files::Fd;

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

/// Why a body could not be read (Stopped: the receiver of its pieces wanted no more).
enum class BodyFailure { TooLarge, Malformed, TimedOut, Broken, Stopped };

/// Takes the pieces of a body in order; false ends the reading.
using BodySink = std::function<bool(std::string_view piece)>;

/// A step that may need more bytes from the peer (or room to send): none until it is done.
template <class T>
using Step = std::optional<T>;

/// One accepted connection: one request read before `deadline`, one answer, then close.
class Connection {
 public:
  Connection(Fd fd, Clock::time_point deadline, Clock::duration write_timeout)
      : fd_(std::move(fd)), deadline_(deadline), write_timeout_(write_timeout) {}

  int fd() const { return fd_.get(); }
  Clock::time_point deadline() const { return deadline_; }

  // Without waiting: each takes what the socket has now and says how far that got.

  /// The head, once its blank line has arrived; none while it has not (the caller polls for
  /// input and checks the deadline itself).
  Step<std::expected<RequestHead, ReadFailure>> try_head();
  /// The body the framing declares, at most `limit` bytes of it (more is TooLarge); none while
  /// it is incomplete. Queues "100 Continue" first when the client asked for it.
  Step<std::expected<std::string, BodyFailure>> try_body(const BodyFraming& framing, std::size_t limit);
  /// The same, but each piece goes to `sink` as it comes instead of being kept.
  Step<std::expected<void, BodyFailure>> try_body_into(const BodyFraming& framing, std::size_t limit,
                                                        const BodySink& sink);
  /// Queues the answer (Content-Type, Content-Length, "Connection: close"); it must be taken
  /// within the write time-out from now.
  /// `extra_headers`: more header lines, each ending in CRLF.
  void queue_answer(int status, std::string_view content_type, std::string_view body,
                    std::string_view extra_headers = {});
  /// Queues the head of an answer whose body follows in chunks (queue_chunk) for as long as the
  /// connection lasts; the empty last chunk ends it.
  void queue_stream_head(int status, std::string_view content_type, std::string_view extra_headers);
  /// Queues one chunk of a streamed body (empty: the last one); it and what is queued before it
  /// must be taken within the write time-out from now.
  void queue_chunk(std::string_view bytes);
  /// Bytes queued and not yet sent.
  std::size_t queued() const { return out_.size() - sent_; }
  /// From now on the request must have arrived by `deadline` (its body takes longer than its head).
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  /// Sends what is queued: true when all of it went, false when the peer went away, none while
  /// the socket takes no more (the caller polls for output).
  Step<bool> try_flush();
  /// Bytes are queued for sending.
  bool sending() const { return sent_ < out_.size(); }
  /// After the whole answer went: sends the end of the stream and from then on reads and drops
  /// what the client still sends (a body the answer refused, say), so that the close that follows
  /// does not reset the connection under an answer the client has not read yet.
  void end_sending();
  /// Drops what the socket has now: true once the client has ended its side (or the connection
  /// broke, or `limit` bytes were dropped in all), none while more may come.
  Step<bool> try_drain(std::size_t limit);
  /// When the queued answer must have been taken.
  Clock::time_point write_deadline() const { return write_deadline_; }

  // Waiting, up to the deadline or the write time-out.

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
  enum class Received { Some, Nothing, End, Failed };
  Wait wait(short events, Clock::time_point until) const;
  /// Appends what the socket has now to buffer_.
  Received receive();
  /// Waits for input until the deadline: none when it came, else why reading ends.
  std::optional<ReadFailure> wait_for_input();
  /// Queues `bytes` after what is queued, all to be taken by `until`.
  void queue_bytes(std::string_view bytes, Clock::time_point until);
  /// Queues `bytes` (when any) and waits until everything queued went.
  bool send_all(std::string_view bytes, Clock::time_point until);

  Fd fd_;
  Clock::time_point deadline_;
  Clock::duration write_timeout_;
  std::string buffer_;  // bytes received and not yet taken
  // The body being read.
  std::string body_;  // decoded chunked bytes not yet handed on
  std::string kept_;  // the body try_body gathers
  std::uint64_t body_taken_ = 0;  // bytes of a body of declared length handed on
  std::optional<ChunkedDecoder> decoder_;
  bool continue_queued_ = false;
  // The bytes to send and how many of them went.
  std::string out_;
  std::size_t sent_ = 0;
  Clock::time_point write_deadline_{};
  std::size_t drained_ = 0;  // bytes dropped after the answer
};

/// The reason phrase of the status codes the server sends.
std::string_view reason_phrase(int status);

}  // namespace tq::http
