#pragma once
// A raw HTTP client for 127.0.0.1 only: sends bytes exactly as given and reads the answer until
// the server closes, within a bounded time. Used by the tests and benchmarks of the loopback
// servers (the page's transport and the order interface).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq::http::testing {

/// A connected socket to 127.0.0.1:port (closed on destruction); fd -1 when connecting failed.
class LoopbackSocket {
 public:
  /// `connect_now` false: the socket is made and connect() is called later.
  explicit LoopbackSocket(std::uint16_t port, int receive_buffer = 0, bool connect_now = true) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (connect_now && !connect()) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  bool connect() const {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finish_sending() const { ::shutdown(fd_, SHUT_WR); }

  /// Reads until the peer closes, `until` bytes of text have arrived (when given), or `limit`
  /// has passed.
  std::string receive(std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::optional<std::string_view> until = std::nullopt) const {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[16384];
    for (;;) {
      if (until && out.find(*until) != std::string::npos) return out;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  std::uint16_t port_;
  int fd_ = -1;
};

/// A parsed answer: status code (0 when none arrived), body after the blank line, whole text.
struct Reply {
  int status = 0;
  std::string body;
  std::string raw;
};

inline Reply parse_reply(std::string raw) {
  Reply r;
  r.raw = std::move(raw);
  if (r.raw.starts_with("HTTP/1.1 ") && r.raw.size() >= 12) r.status = std::stoi(r.raw.substr(9, 3));
  if (const auto end = r.raw.find("\r\n\r\n"); end != std::string::npos) r.body = r.raw.substr(end + 4);
  return r;
}

/// Sends `request` on a new connection and reads the whole answer.
inline Reply round_trip(std::uint16_t port, std::string_view request) {
  LoopbackSocket s(port);
  if (s.fd() < 0 || !s.send(request)) return {};
  return parse_reply(s.receive());
}

}  // namespace tq::http::testing
