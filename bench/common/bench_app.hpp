#pragma once
// An application for the command benchmarks: its data, cache and temporary folders in a fresh
// folder below the system's temporary folder, removed with it.

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/startup/setup.hpp"

namespace tq::bench {

struct BenchApp {
  std::filesystem::path root;
  std::unique_ptr<app::App> app;
  BenchApp(std::string_view name, app::CommandTable table) {
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(rd()));
    app::AppConfig c;
    c.data_dir = root / "data";
    c.cache_dir = root / "cache";
    c.temp_dir = root / "tmp";
    app = std::move(app::setup_app(c, std::move(table)).value());
  }
  ~BenchApp() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;
};

}  // namespace tq::bench
