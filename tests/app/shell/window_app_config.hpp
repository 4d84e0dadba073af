#pragma once
// The configuration of an application of its own below one folder, for the window's tests and its
// page-load bench: its data, cache, resources and temporary folders under `root`, emptied first.

#include <filesystem>

#include "app/shell/window.hpp"
#include "app/state/folders.hpp"

namespace tq::testing {

inline app::AppConfig window_app_config(const std::filesystem::path& root) {
  std::filesystem::remove_all(root);
  app::AppConfig config;
  config.data_dir = root / "data";
  config.cache_dir = root / "cache";
  config.resources_dir = root / "resources";
  config.temp_dir = root / "tmp";
  config.webview_version = &app::webview_version;
  return config;
}

}  // namespace tq::testing
