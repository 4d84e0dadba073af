#pragma once
// Where the application keeps its files. `AppConfig` carries the folders the App runs with; by
// default they come from the XDG variables (`AppConfig::from_environment`), tests give temporary
// ones. An empty path is a folder the system did not give: commands that need it fail with
// "unknown path".

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/job/item_size.hpp"

namespace tq::app {

inline constexpr const char* kAppVersion = "1.0.2";
/// The identifier that names the application's own data and cache folders.
inline constexpr const char* kAppFolderName = "tessaran";
/// The error text of a folder the system does not give.
inline constexpr const char* kUnknownPath = "unknown path";

struct AppConfig {
  std::filesystem::path data_dir;       // settings, presets, history, hot folders, jobs
  std::filesystem::path cache_dir;      // "thumbs" below it
  std::filesystem::path resources_dir;  // "resources/docs", "resources/ai" below it
  std::filesystem::path temp_dir;       // private to the user
  /// Whether `ai_assets_dir` goes on to the source tree's "resources/ai" (development builds only)
  /// when resources_dir has none; tests that build their own assets folder turn it off.
  bool dev_ai_assets = true;
  std::string version = kAppVersion;
  /// The web view's version text for system_info; none or empty when there is no web view.
  std::function<std::string()> webview_version;
  /// The hot-folder watcher's pause between two passes over the watch folders.
  std::chrono::milliseconds hotfolder_scan_period{3000};
  /// How long a PDF handed to the page for rendering waits before it is offered again.
  std::chrono::milliseconds hotfolder_pdf_reoffer{61000};
  /// How long another hot-folder station's lease must stay unchanged before it counts as gone, and
  /// how often this station renews its own ($TESSARAN_STATION_LEASE_MS, $TESSARAN_STATION_RENEW_MS;
  /// docs/folders.md).
  std::chrono::milliseconds station_lease{30'000};
  std::chrono::milliseconds station_renew{3'000};
  /// The most pieces one nest may take (job::check_nest_pieces): what this machine's memory holds.
  std::uint64_t nest_piece_limit = job::nest_piece_limit(job::physical_memory_bytes());

  /// data: $XDG_DATA_HOME/tessaran (else ~/.local/share/tessaran); cache: $XDG_CACHE_HOME/tessaran
  /// (else ~/.cache/tessaran); resources: $TESSARAN_RESOURCE_DIR, else the executable's folder;
  /// temporary files: $XDG_RUNTIME_DIR/tessaran, else "tessaran-<uid>" in the system's temporary
  /// folder. A folder that cannot be found stays empty.
  static AppConfig from_environment();
};

/// Creates the temporary folder with mode 0700 when missing and checks that an existing one is a
/// real folder owned by this user that no one else can enter (so no other user can plant files in
/// it). The error is the reason.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& dir);

/// Whether anything is at the path, a link that leads nowhere included (an installed file is
/// looked for so, and a file a program was to write).
bool anything_at(const std::filesystem::path& path);

}  // namespace tq::app
