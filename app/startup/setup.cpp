#include "app/startup/setup.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/commands/ai.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/ghostscript.hpp"
#include "app/commands/thumbnails.hpp"
#include "app/commands/upscaler.hpp"
#include "app/state/app_state.hpp"
#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/startup/setup_hooks.hpp"
#include "app/stores/archive.hpp"
#include "app/stores/stores.hpp"
#include "core/files/settle.hpp"

namespace tq::app {

namespace {

/// The door into the application-data folder and its job archive before the stores read there:
/// what a stopped or crashed run left (the temporary files of a save cut off, a set of files a
/// crash cut off) is settled at once, not only at the next save into the folder.
void settle_data_folders(const App& app) {
  for (const std::filesystem::path& folder : {app.data_dir(), app.data_dir() / stores::kArchiveFolder}) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) (void)files::settle_folder(folder);
  }
}

/// Loads the four stores from the data folder, in this order, and registers them. A missing or
/// unreadable file never fails: built-in presets (written when the file is missing), default
/// settings, empty history and hot-folder lists.
void load_stores(App& app) {
  const auto& dir = app.data_dir();
  auto& r = app.registry();
  r.manage(std::make_shared<stores::PresetStore>(stores::load_preset_store(dir / stores::kPresetsFile)));
  r.manage(std::make_shared<stores::SettingsStore>(stores::load_settings_store(dir / stores::kSettingsFile)));
  r.manage(std::make_shared<stores::HistoryStore>(stores::load_history_store(dir / stores::kHistoryFile)));
  r.manage(std::make_shared<stores::HotfolderStore>(stores::load_hotfolder_store(dir / stores::kHotfoldersFile)));
}

/// The folders' door from the start on: the hot folders' watch folders for the journals' moves and
/// the list of folders exported into lately; then the sets a crash cut off in the hot folders'
/// output folders and in those folders are finished before anything looks at them.
void settle_output_folders(App& app) {
  const auto hotfolders = app.state<stores::HotfolderStore>();
  auto watchFolders = [hotfolders]() -> std::vector<std::filesystem::path> {
    if (!hotfolders) return {};
    return automation::hotfolder_settle_rules(hotfolders->copy()).watchFolders;
  };
  const auto& folders = app.export_folders();
  folders->configure(app.data_dir() / kRecentExportFoldersFile, std::move(watchFolders));
  std::set<std::string> seen;
  std::vector<std::string> outputs = folders->recent();
  if (hotfolders) {
    for (const payloads::Hotfolder& f : hotfolders->copy()) outputs.push_back(f.outDir);
  }
  const files::SettleRules rules = folders->rules();
  for (const std::string& folder : outputs) {
    if (!folder.empty() && seen.insert(folder).second) (void)folders->settle(folder, rules);
  }
}

/// Removes what outside programs of earlier runs left behind when their process was killed:
/// Ghostscript's folders in the system's temporary folder and the upscaler's files.
void remove_stale_scratch(const App& app) {
  std::error_code ec;
  if (const auto temp = std::filesystem::temp_directory_path(ec); !ec) remove_stale_conversion_folders(temp);
  if (const auto ai = ai_temp_dir(app)) remove_stale_upscaler_files(*ai);
}

}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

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
  settle_data_folders(*app);
  load_stores(*app);
  settle_output_folders(*app);
  remove_stale_scratch(*app);
  settle_thumbnail_folder(app->thumbs_dir());
  spawn_hotfolder_watcher(*app);
  start_order_api(*app);
  return app;
}

}  // namespace tq::app
