#pragma once
// The server loop's mailbox: the answers, streams and chunks that Reply posts from any thread,
// kept until the loop thread takes them, with the pipe that wakes the loop for each one. Once the
// loop has ended the mailbox is closed: a letter posted then is dropped, and a stream's `closed`
// is called at once.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/http/http_server.hpp"

namespace tq::http {

struct Mailbox {
  enum class Kind { Answer, Stream, Chunk };
  struct Letter {
    std::uint64_t id = 0;
    Kind kind = Kind::Answer;
    Answer answer;
    std::string keep_alive;
    std::function<void()> closed;
  };

  Mailbox(Fd wake_read, Fd wake_write) : wake_read_(std::move(wake_read)), wake_write_(std::move(wake_write)) {}

  /// Keeps the letter for the loop and wakes it; a letter posted after `close` is dropped (its
  /// `closed` called).
  void post(Letter letter);
  /// The letters posted since the last call, in the order they came.
  std::vector<Letter> take();
  /// Asks the loop to end and wakes it.
  void request_stop();
  bool stop_requested();
  /// The loop has ended: no letter is kept from now on; the ones not taken are handed back.
  std::vector<Letter> close();

  /// The end the loop polls, and the drain of its wake-up bytes once it was readable.
  int wake_fd() const { return wake_read_.get(); }
  void drain_wake() const;

 private:
  void wake() const;

  std::mutex mutex_;
  std::vector<Letter> letters_;
  bool open_ = true;
  bool stop_ = false;
  Fd wake_read_, wake_write_;
};

}  // namespace tq::http
