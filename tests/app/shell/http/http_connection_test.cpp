// One connection of the order interface's server on 127.0.0.1: the write time-out gives up on a
// peer that takes no bytes, and the whole-request deadline on one that sends too slowly.
#include "app/shell/http/http_connection.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "tests/app/shell/http/loopback_client.hpp"

namespace tq::http {
namespace {

using namespace std::chrono_literals;

Fd accept_one(const Listener& l) {
  pollfd p{l.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  auto fd = l.accept();
  EXPECT_TRUE(fd.has_value());
  return fd ? std::move(*fd) : Fd();
}

TEST(Connection, WriteTimeOutGivesUpOnAPeerThatReadsNothing) {
  auto listener = Listener::bind("127.0.0.1:0");
  ASSERT_TRUE(listener.has_value()) << listener.error();
  testing::LoopbackSocket client(listener->port(), 4096);
  Fd fd = accept_one(*listener);
  const int small = 4096;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Connection conn(std::move(fd), Clock::now() + 10s, 200ms);
  EXPECT_FALSE(conn.respond(200, "application/json", std::string(8 << 20, 'x')));
}

TEST(Connection, TheDeadlineCoversTheWholeRequest) {
  auto listener = Listener::bind("127.0.0.1:0");
  ASSERT_TRUE(listener.has_value());
  testing::LoopbackSocket client(listener->port());
  Connection conn(accept_one(*listener), Clock::now() + 300ms, 1s);
  // The head arrives in time, the body never does.
  client.send("POST /order HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345");
  const auto head = conn.read_head();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(conn.read_body(*body_framing(*head), 100).error(), BodyFailure::TimedOut);
}

TEST(Listener, BindsOnlyLoopbackAddresses) {
  EXPECT_TRUE(Listener::bind("127.0.0.1:0").has_value());
  for (const char* address : {"0.0.0.0:0", "192.168.1.1:0", "localhost:0", "127.0.0.1", "127.0.0.1:65536",
                              "127.0.0.1:x"}) {
    EXPECT_FALSE(Listener::bind(address).has_value()) << address;
  }
}

}  // namespace
}  // namespace tq::http
