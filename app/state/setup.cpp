#include "app/state/setup.hpp"

#include <fmt/format.h>

#include "app/commands/command_table.hpp"
#include "app/state/app_state.hpp"
#include "app/state/setup_hooks.hpp"

namespace tq::app {

namespace {

/// Loads the four stores from the data folder and registers them. Stand-in until the stores are
/// built: nothing is registered, so the store commands answer their not-registered text.
void load_stores(App&) {}

}  // namespace

std::string setup_error_text(std::string_view cause) {
  return fmt::format("error encountered during setup hook: {}", cause);
}

std::expected<std::unique_ptr<App>, std::string> setup_app(const AppConfig& config) {
  return setup_app(config, command_table());
}

std::expected<std::unique_ptr<App>, std::string> setup_app(const AppConfig& config, CommandTable commands) {
  auto app = std::make_unique<App>(config, std::move(commands));
  app->registry().manage(std::make_shared<AppState>());
  if (app->data_dir().empty()) return std::unexpected(setup_error_text(kUnknownPath));
  load_stores(*app);
  spawn_hotfolder_watcher(*app);
  start_order_api(*app);
  return app;
}

}  // namespace tq::app
