/*
 * Runs a small HTTP server on its own thread, from construction to destruction, on a port the
 * system picks. The thread takes one connection at a time, reads head and body, stores them under
 * a mutex, wakes waiters and then replies. A test gets the address from `url()`, posts to it and
 * blocks in `wait_for()`, which hands back a copy of what is stored.
 */
#pragma once
// A webhook receiver on 127.0.0.1 for tests and benchmarks: answers every POST with a fixed
// status and keeps what it received. Built on the order interface's own connection code.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/http/http_connection.hpp"

namespace tq::automation::testing {

class WebhookPeer {
 public:
  struct Received {
    std::string target;
    std::string content_type;
    std::string body;
  };

  explicit WebhookPeer(int status = 200) : status_(status) {
    auto l = http::Listener::bind("127.0.0.1:0");
    if (l) listener_ = std::move(*l);
    thread_ = std::thread([this] { serve(); });
  }
  ~WebhookPeer() {
    stop_ = true;
    thread_.join();
  }
  WebhookPeer(const WebhookPeer&) = delete;
  WebhookPeer& operator=(const WebhookPeer&) = delete;

  std::string url(std::string_view path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + std::string(path);
  }
  /// Waits (at most `limit`) until `n` posts have arrived; what arrived by then.
  std::vector<Received> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return received_.size() >= n; });
    return received_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      // The 50 ms timeout bounds how long an idle thread takes to see `stop_`, so the destructor's
      // join does not hang on a peer nobody contacts.
      if (::poll(&p, 1, 50) != 1) continue;
      auto fd = listener_.accept();
      if (!fd) continue;
      http::Connection conn(std::move(*fd), http::Clock::now() + std::chrono::seconds(5), std::chrono::seconds(5));
      const auto head = conn.read_head();
      if (!head) continue;
      const auto framing = http::body_framing(*head);
      auto body = framing ? conn.read_body(*framing, 1 << 20) : std::unexpected(http::BodyFailure::Malformed);
      {
        // Stored before the reply goes out, so a client that has its answer finds its post already
        // counted.
        std::lock_guard lock(mutex_);
        received_.push_back({head->target, std::string(head->find("content-type").value_or("")),
                             body ? *body : std::string("(unreadable)")});
      }
      changed_.notify_all();
      conn.respond(status_, "text/plain", "thanks");
      conn.close();
    }
  }

  int status_;
  http::Listener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  // Started in the constructor body, once the members `serve()` uses exist, and joined before they
  // are destroyed.
  std::thread thread_;
};

}  // namespace tq::automation::testing
