#pragma once
// One open connection of the server loop and how far it has got: its request's head, the body its
// route wants, the wait for the route's answer, the answer sent and what the client still sends
// dropped, or a streamed answer for as long as the client stays. It says what it waits for (the
// poll events, the time it is due) and takes its step when its socket is ready or its time has
// come; the answers from other threads reach it as the mailbox's letters. Used on the loop thread
// only. A failure inside a step (out of memory, a route's exception) closes this connection alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/http/http_connection.hpp"
#include "app/shell/http/http_server.hpp"
#include "app/shell/http/server_mailbox.hpp"

namespace tq::http {

class ServerConnection {
 public:
  ServerConnection(std::uint64_t id, Fd fd, const ServerConfig& config, std::shared_ptr<Mailbox> box);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  int fd() const { return conn_.fd(); }
  /// Read, and waiting for its route's answer: nothing it does matters until then.
  bool waiting() const { return stage_ == Stage::Waiting; }
  /// Through: to be closed.
  bool done() const { return stage_ == Stage::Done; }
  /// The poll events it waits for.
  short events() const;
  /// When it is due without a poll event (a deadline, a keep-alive); max when never.
  Clock::time_point due() const;

  /// Reads as far as the bytes that have come allow (at the accept, the request may be whole).
  void read();
  /// Its socket is ready or its time has come.
  void step(Clock::time_point now);
  /// A letter of the mailbox for it: taken when it fits the stage (an answer or a stream while
  /// waiting, a chunk while streaming), else dropped with its `closed` called.
  void deliver(Mailbox::Letter& letter, Clock::time_point now);
  /// The connection is being closed: a stream hears that it is gone.
  void end();

 private:
  enum class Stage {
    Head,       // reading the head
    Body,       // reading the body its route wants
    Waiting,    // read, waiting for the route's answer
    Answer,     // sending the answer
    Draining,   // answered; what the client still sends is dropped until it ends its side
    Streaming,  // sending a streamed answer for as long as the client stays
    Done,       // to be closed
  };

  template <class Work>
  void guarded(const Work& work);
  void answer(const Answer& a);
  void error_answer(int status);
  void finish_body(std::optional<BodyFailure> failure);
  void read_step();
  void step_now(Clock::time_point now);
  void take(Mailbox::Letter& letter, Clock::time_point now);

  std::uint64_t id_;
  const ServerConfig& config_;
  std::shared_ptr<Mailbox> box_;
  Connection conn_;
  Stage stage_ = Stage::Head;
  Request request_;
  ReadBody read_;
  Clock::time_point drain_until_{};
  Clock::time_point quiet_until_{};  // a stream's next keep-alive
  std::string keep_alive_;
  std::function<void()> closed_;
};

}  // namespace tq::http
