#pragma once
// A temporary folder tree for an App (data, cache, resources, temp) and the in-process transport
// over an App set up in it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "app/shell/in_process.hpp"
#include "app/startup/setup.hpp"

namespace tq::app::testing {

/// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tq-state-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline AppConfig config_in(const std::filesystem::path& root) {
  AppConfig c;
  c.data_dir = root / "data";
  c.cache_dir = root / "cache";
  c.resources_dir = root / "resources-root";
  c.temp_dir = root / "tmp";
  c.dev_ai_assets = false;  // the source tree's AI assets stay out of sight; resources-root has its own
  return c;
}

/// An App in a temporary tree with the real command table (plus `extra`), and a transport.
struct AppFixture {
  TempDir dir;
  std::unique_ptr<App> app;
  std::unique_ptr<InProcessTransport> ipc;

  explicit AppFixture(CommandTable extra = {}, const std::function<void(AppConfig&)>& tune = {}) {
    CommandTable table = command_table_with(std::move(extra));
    AppConfig config = config_in(dir.path());
    if (tune) tune(config);
    auto made = setup_app(std::move(config), std::move(table));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    app = std::move(*made);
    ipc = std::make_unique<InProcessTransport>(*app);
  }
  ~AppFixture() {
    ipc.reset();
    app.reset();
  }

  static CommandTable command_table_with(CommandTable extra);

  /// The rejection text of `command` called with `args`, or "ok: " and the reply.
  std::string answer(const std::string& command, const std::string& args = "{}") {
    const auto r = ipc->call(command, args);
    return r.ok ? "ok: " + r.json : InProcessTransport::rejection(r);
  }
};

}  // namespace tq::app::testing
