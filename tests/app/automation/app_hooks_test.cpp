// The order interface as the application starts it: port and token from "settings.json", the
// version of the App, the job status published through the command, "api-order" on the App's
// events; port 0 starts nothing.
#include "app/automation/app_hooks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/in_process.hpp"
#include "app/startup/setup.hpp"
#include "tests/app/shell/http/loopback_client.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::automation {
namespace {

// Binding to port 0 lets the system choose a free port. The listener goes out of scope on return,
// giving the port up for the application to bind. A failed bind returns 0.
std::uint16_t free_port() {
  auto l = http::Listener::bind("127.0.0.1:0");
  return l ? l->port() : 0;
}

TEST(OrderApiInTheApp, StartedFromTheSettingsWithTheAppsStateAndEvents) {
  app::testing::TempDir dir;
  const auto config = app::testing::config_in(dir.path());
  const std::uint16_t port = free_port();
  std::filesystem::create_directories(config.data_dir);
  // Has to exist before setup_app(), which reads it. Doubled braces are literal braces to fmt, and
  // the temporary stream closes the file at the end of the statement.
  std::ofstream(config.data_dir / "settings.json") << fmt::format(R"({{"apiPort":{},"apiToken":"s3cret"}})", port);
  // Not a real image; the order is accepted all the same.
  std::ofstream(dir.path() / "a.png") << "png";
  auto app = app::setup_app(config);
  ASSERT_TRUE(app.has_value()) << app.error();
  app::InProcessTransport ipc(**app);

  const auto get = [&](std::string_view target) {
    return http::testing::round_trip(
        port, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-api-token: s3cret\r\n\r\n", target, port));
  };
  EXPECT_EQ(get("/status").body, fmt::format(R"({{"ok":true,"version":"{}"}})", (*app)->config().version));
  // Nothing has been published yet, so the job is null; after the command the same request shows
  // the published object.
  EXPECT_EQ(get("/job/status").body, R"({"job":null,"ok":true})");
  ASSERT_TRUE(ipc.call("publish_job_status", R"({"status":{"sheets":2}})").ok);
  EXPECT_EQ(get("/job/status").body, R"({"job":{"sheets":2},"ok":true})");

  const std::string file = (dir.path() / "a.png").string();
  // Sends quantity 0 and no customer; the event checked below carries 1 and null in their place.
  const std::string body = fmt::format(R"({{"lines":[{{"path":"{}","quantity":0}}]}})", file);
  const auto posted = http::testing::round_trip(
      port, fmt::format("POST /order HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-api-token: s3cret\r\nContent-Length: {}\r\n\r\n{}",
                        port, body.size(), body));
  EXPECT_EQ(posted.body, R"({"accepted":1,"ok":true})");
  // The event may arrive after the HTTP answer, so the test waits before reading the list.
  ASSERT_TRUE(ipc.wait_for_events(1, std::chrono::seconds(5)));
  const auto events = ipc.events();
  EXPECT_EQ(events.back().name, "api-order");
  EXPECT_EQ(events.back().json, fmt::format(R"([{{"path":"{}","quantity":1,"customer":null}}])", file));
}

TEST(OrderApiInTheApp, PortZeroStartsNothing) {
  app::testing::TempDir dir;
  auto app = app::setup_app(app::testing::config_in(dir.path()));
  ASSERT_TRUE(app.has_value());
  // With no settings file the port stays 0, and no server is stored in the App's state.
  EXPECT_EQ((*app)->state<OrderApiServer>(), nullptr);
}

}  // namespace
}  // namespace tq::automation
