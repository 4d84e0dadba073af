#pragma once
// The fixed description of the application that the window runs with: identity, the one window,
// the page's content-security policy, which files the page may display, what the page may ask of
// the shell, and the built-in front end. Everything is fixed when the program is built; nothing
// is read from disk. It knows nothing of GTK, commands or the back end's state.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/embedded_frontend.hpp"

namespace tq::app {

/// Where the window's page files come from: the embedded table, or a test's own pages.
using AssetProvider = std::function<std::optional<EmbeddedFile>(std::string_view path)>;

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // the page, relative to the application's origin
  std::string title;
  int width = 0;
  int height = 0;
};

inline constexpr int kIconSide = 32;

struct AppContext {
  std::string product_name;
  std::string package_name;
  std::string version;  // what system_info answers as appVersion
  std::string description;
  std::string identifier;  // reverse-domain form
  std::string author;
  WindowConfig window;
  std::string content_security_policy;
  std::string asset_scope;                  // "$APPCACHE/thumbs/**"
  std::vector<std::string> opener_schemes;  // URL schemes the page may open externally
  std::vector<std::string> dialogs;         // dialog kinds the page may ask for
  std::array<std::uint8_t, kIconSide * kIconSide * 4> icon_rgba{};  // the window icon
  AssetProvider assets;
};

/// The application's description, with the embedded front end as its assets. Start-up builds it
/// on its configuration thread (app/main.cpp).
AppContext build_app_context();

}  // namespace tq::app
