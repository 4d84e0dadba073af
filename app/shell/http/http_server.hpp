#pragma once
// The loop of the application's loopback HTTP/1.1 servers (the order interface and the page's
// transport): one thread reads every open connection at once, without waiting on any of them, so
// a client that sends slowly holds up nobody but itself and holds no thread. Each connection
// carries one request and its answer ("Connection: close").
//
// Bounds: a request's head must arrive within `head_deadline` of its connection being accepted
// (else 408), and its body within a deadline that grows with the bytes it may bring; at most
// `max_open_connections` are open at once, and one past that is answered 503 and closed; an
// answer must be taken within `write_timeout`. Only connections still open count: one that is
// through frees its slot before the next accept, and before a connection is refused the open
// ones are looked at once more, so that those their clients have just closed are let go first. A body declared longer than its route's limit is
// refused as soon as the head is read, before any of it is read.
//
// The routes are a Router called on the loop thread with each head. It answers at once, or asks
// for the body, kept whole or handed piece by piece to a sink (an upload written to disk as it
// comes), and then gets the request with a Reply. A Reply may be used from any thread, at any
// later time: a whole answer, or a streamed one (chunked, for as long as the connection lasts,
// with a keep-alive chunk after a quiet while). An answer for a connection already gone is
// dropped. Knows nothing of the routes, the checks or the application.
//
// Inside: this file's Server is the poll loop (the listener with its back-off after transient
// accept failures, the bound on open connections); each connection's stages are a
// ServerConnection (server_connection.hpp); the answers posted from other threads wait in the
// Mailbox (server_mailbox.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "app/shell/http/http_connection.hpp"
#include "app/shell/http/http_request.hpp"

namespace tq::http {

/// One answer.
struct Answer {
  int status = 200;
  std::string content_type;
  std::string headers;  // more header lines, each "Name: value\r\n"
  std::string body;
};

/// A request read as far as its route wanted.
struct Request {
  RequestHead head;
  BodyFraming framing;
  std::string body;                    // the body, when it was kept (no sink)
  std::optional<BodyFailure> failure;  // why the body could not be read whole
};

struct Mailbox;

/// Answers one request, from any thread, once; a streamed answer then takes chunks.
class Reply {
 public:
  Reply(std::shared_ptr<Mailbox> box, std::uint64_t id) : box_(std::move(box)), id_(id) {}
  void answer(Answer a) const;
  /// Starts a streamed answer with `head` (its body unused). `keep_alive` is sent as a chunk after
  /// a quiet while; `closed` is called once the connection has ended (at once when it already had).
  void stream(Answer head, std::string keep_alive, std::function<void()> closed) const;
  /// One more chunk of the streamed answer.
  void chunk(std::string bytes) const;

 private:
  std::shared_ptr<Mailbox> box_;
  std::uint64_t id_;
};

/// The body is to be read: at most `limit` bytes, kept whole or given to `sink`, then the request
/// handed to `then` on the loop thread.
struct ReadBody {
  std::size_t limit = 0;
  BodySink sink;
  std::function<void(Request, Reply)> then;
};

/// What to do with a head: answer it at once (its body unread), or read the body.
using HeadAction = std::variant<Answer, ReadBody>;
using Router = std::function<HeadAction(const RequestHead&, const BodyFraming&)>;

struct ServerLimits {
  /// From the accept to the head's blank line.
  std::chrono::milliseconds head_deadline{2000};
  /// The body's deadline after the head: this allowance plus its bytes at `body_bytes_per_second`
  /// (the declared length, else the route's limit). Zero: the body within the head's deadline.
  std::chrono::milliseconds body_allowance{0};
  std::uint64_t body_bytes_per_second = 1;
  std::chrono::milliseconds write_timeout{2000};
  std::size_t max_open_connections = 256;
  /// A quiet streamed answer gets its keep-alive chunk after this long.
  std::chrono::milliseconds keep_alive_interval{15000};
  /// After an answer, what the client still sends is dropped for at most this long and this much.
  std::chrono::milliseconds drain_time{2000};
  std::size_t drain_bytes = 4'000'000;
};

struct ServerConfig {
  ServerLimits limits;
  Router router;
  /// The answer the server itself gives with status 400 (a malformed head), 408 (a head too slow)
  /// or 503 (too many connections).
  std::function<Answer(int status)> error_answer;
  /// The first accept failure of a run of them (transient; the server backs off and goes on).
  std::function<void(std::string_view error)> accept_failed;
};

class Server {
 public:
  /// Serves `listener` on a thread of its own until destroyed. Failure: no wake pipe or thread.
  static std::expected<std::unique_ptr<Server>, std::string> start(Listener listener, ServerConfig config);
  /// Stops the loop, closes every connection (the `closed` of each stream is called) and joins.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return listener_.port(); }

 private:
  Server(Listener listener, ServerConfig config, std::shared_ptr<Mailbox> box);
  void serve();

  Listener listener_;
  ServerConfig config_;
  std::shared_ptr<Mailbox> box_;
  std::thread thread_;
};

}  // namespace tq::http
