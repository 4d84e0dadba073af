/*
 * Passes letters from any thread to the loop under one mutex, and writes a byte to a pipe so that
 * a poll on its other end returns.
 */
#include "app/shell/http/server_mailbox.hpp"

#include <unistd.h>

#include <utility>

namespace tq::http {

void Mailbox::post(Letter letter) {
  {
    std::lock_guard lock(mutex_);
    if (open_) {
      letters_.push_back(std::move(letter));
      // Marks the letter as kept: a moved-from function may still be set. A dropped letter's
      // closed runs after the lock is released, so it may post again without a deadlock.
      letter.closed = nullptr;
    }
  }
  if (letter.closed) return letter.closed();
  wake();
}

std::vector<Mailbox::Letter> Mailbox::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(letters_, {});
}

void Mailbox::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake();
}

bool Mailbox::stop_requested() {
  std::lock_guard lock(mutex_);
  return stop_;
}

std::vector<Mailbox::Letter> Mailbox::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  return std::exchange(letters_, {});
}

void Mailbox::wake() const {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(wake_write_.get(), &byte, 1);  // a full pipe wakes the loop anyway
}

void Mailbox::drain_wake() const {
  char buf[256];
  // Ends because the pipe is non-blocking: once it is empty, read fails instead of waiting.
  while (::read(wake_read_.get(), buf, sizeof buf) > 0) {
  }
}

}  // namespace tq::http
