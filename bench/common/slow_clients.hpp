#pragma once
// Slow clients for the benchmarks of the loopback servers: `count` connections to 127.0.0.1:port,
// each sending one byte of `request` a second (or one of the given pieces each `interval`). One
// that the server answers or closes is connected anew at once, so that `count` stay open all the
// time. Runs on a thread of its own from construction to destruction.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/app/shell/http/loopback_client.hpp"

namespace tq::bench {

class SlowClients {
 public:
  SlowClients(std::uint16_t port, std::size_t count, std::string request)
      : SlowClients(port, count, bytes_of(request), std::chrono::seconds(1)) {}
  SlowClients(std::uint16_t port, std::size_t count, std::vector<std::string> pieces,
              std::chrono::milliseconds interval)
      : port_(port), pieces_(std::move(pieces)), interval_(interval), open_(count) {
    for (auto& c : open_) c = connect();
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  /// Connections the server answered or closed (and that were opened anew).
  std::size_t reconnects() const { return reconnects_; }
  /// Connections open at the last round (those whose connect failed are not).
  std::size_t open() const { return open_now_; }

 private:
  struct Client {
    std::unique_ptr<http::testing::LoopbackSocket> socket;
    std::size_t sent = 0;
  };
  static std::vector<std::string> bytes_of(const std::string& request) {
    std::vector<std::string> out;
    for (const char c : request) out.emplace_back(1, c);
    return out;
  }
  Client connect() const { return {std::make_unique<http::testing::LoopbackSocket>(port_), 0}; }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::size_t open = 0;
      for (auto& c : open_) {
        pollfd p{c.socket->fd(), POLLIN, 0};
        const bool done = c.socket->fd() < 0 || ::poll(&p, 1, 0) != 0 || c.sent == pieces_.size() ||
                          !c.socket->send(pieces_[c.sent++]);
        if (done) {
          c = connect();
          ++reconnects_;
        }
        open += c.socket->fd() >= 0 ? 1 : 0;
      }
      open_now_ = open;
      if (wake_.wait_for(lock, interval_, [&] { return stop_; })) return;
    }
  }

  std::uint16_t port_;
  std::vector<std::string> pieces_;
  std::chrono::milliseconds interval_;
  std::vector<Client> open_;
  std::atomic<std::size_t> reconnects_{0};
  std::atomic<std::size_t> open_now_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tq::bench
