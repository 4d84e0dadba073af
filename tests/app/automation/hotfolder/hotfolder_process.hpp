#pragma once
// The tessaran executable as a hot-folder station for tests: started with its HOME in a folder of
// the test, serving HTTP on a port of its own choosing (optionally inside a wrapper such as
// `unshare`), driven through its commands, its events read from the event stream.

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/payloads/settings.hpp"
#include "core/json/json.hpp"
#include "tests/app/automation/hotfolder/hotfolder_fixtures.hpp"
#include "tests/support/child_guard.hpp"

namespace tq::automation::testing {

inline const std::string kStationToken(32, 'b');

/// The executable serving HTTP, with HOME in `home`; `wrapper` comes before it on the command
/// line (its first word the program run); `env` holds more "NAME=value" entries for it.
struct Tessaran {
  tq::testing::Child child;  // tests/support/child_guard.hpp
  pid_t pid = 0;
  int port = 0;

  explicit Tessaran(const fs::path& home, std::vector<std::string> wrapper = {}, std::vector<std::string> more = {}) {
    std::vector<std::string> args = std::move(wrapper);
    for (const char* a : {TESSARAN_PATH, "--serve-http", "127.0.0.1:0"}) args.emplace_back(a);
    // Stations judge each other by their leases: short ones here, so that a dead station's inputs
    // come back within seconds. An entry of `more` comes first, and so wins (getenv takes the first).
    std::vector<std::string> env = std::move(more);
    for (std::string e : {"HOME=" + home.string(), "TESSARAN_HTTP_TOKEN=" + kStationToken,
                          std::string("TESSARAN_STATION_LEASE_MS=4000"), std::string("TESSARAN_STATION_RENEW_MS=500")}) {
      env.push_back(std::move(e));
    }
    child = tq::testing::spawn_child(tq::testing::ChildCommand(std::move(args)).with_env(std::move(env)).with_output());
    EXPECT_TRUE(child.started());
    pid = child.pid();
    const std::string line = child.line();
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, std::regex(R"(tessaran: serving http://127\.0\.0\.1:(\d+)/.*\n)"))) << line;
    if (m.size() > 1) port = std::stoi(m[1]);
  }
  void kill() {
    child.end();
    pid = 0;
  }
  bool call(const std::string& command, const std::string& body) const {
    httplib::Client client("127.0.0.1", port);
    const auto reply = client.Post("/ipc/" + command, {{"X-Tessaran-Token", kStationToken}}, body, "application/json");
    return reply && reply->status == 200;
  }
  /// The settings with the name pattern "{job}" and the hot folder "Shop" on preset "dtf".
  bool serve_folder(const fs::path& watch, const fs::path& outDir) const {
    payloads::AppSettings settings;
    settings.exportNamePattern = "{job}";
    const std::string folder =
        fmt::format(R"({{"id":"hf1","name":"Shop","watchDir":{},"outDir":{},"presetId":"dtf","enabled":true}})",
                    json::to_compact(watch.string()), json::to_compact(outDir.string()));
    return call("save_settings", "{\"settings\":" + payloads::settings_to_json(settings) + "}") &&
           call("upsert_hotfolder", "{\"hotfolder\":" + folder + "}");
  }
};

/// The "hotfolder-log" lines of a running executable, read from its event stream until it ends
/// (ended with the tap at the latest).
class LogTap {
 public:
  explicit LogTap(Tessaran& app) : LogTap(app.child, app.port) {}
  /// The lines of the executable `child` serving on `port`.
  LogTap(tq::testing::Child& child, int port)
      : thread_(child, [this, port] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(600, 0);
          std::string pending;
          (void)client.Get("/events?token=" + kStationToken, [&](const char* data, std::size_t n) {
            pending.append(data, n);
            for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
              const std::string event = pending.substr(0, end);
              const std::string head = "event: hotfolder-log\ndata: ";
              if (!event.starts_with(head)) continue;
              const auto text = json::from_text<std::string>(event.substr(head.size()));
              std::lock_guard lock(mutex_);
              lines_.push_back(text ? *text : event);
            }
            return true;
          });
        }) {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  tq::testing::ChildThread thread_;
};

/// Waits for the changes of the folder an inotify descriptor watches, counting them, until `stop`
/// says so (given the count and the names renamed into the folder so far) or the time-out;
/// whether `stop` said so.
template <class Stop>
bool watch_until(int watch, const Stop& stop, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int seen = 0;
  std::vector<std::string> moved;
  alignas(inotify_event) char buffer[1 << 16];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        ++seen;
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0) moved.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
        if (stop(seen, moved)) return true;
      }
    }
  }
  return false;
}

/// The output folder's files of one input's sets, by their name after "{stem}_".
inline std::map<std::string, std::string> files_of(const fs::path& out, const std::string& stem) {
  std::map<std::string, std::string> got;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(stem + "_")) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      got[name.substr(stem.size() + 1)] = bytes.str();
    }
  }
  return got;
}

}  // namespace tq::automation::testing
