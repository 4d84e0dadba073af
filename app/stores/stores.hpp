#pragma once
// tq_stores: what the application remembers between runs besides job files. It owns the four
// store files of the application-data folder ("settings.json", "presets.json", "history.json",
// "hotfolders.json"), their loading at start-up and their atomic saving, the operations and
// command bodies on settings, presets and history, and the job archive folder "jobs". It reads
// and writes the payload records through app/payloads; it knows nothing of the dispatcher, the
// application state, events or the shell (a body takes its store and arguments and returns the
// reply or an error text).

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/stores/json_store.hpp"

namespace tq::stores {

/// "settings.json": the one `AppSettings` record.
class SettingsStore : public JsonStore<payloads::AppSettings> {
 public:
  using JsonStore::JsonStore;
};

/// "presets.json": the material presets in their stored order.
class PresetStore : public JsonStore<std::vector<job::MaterialPreset>> {
 public:
  using JsonStore::JsonStore;
};

/// "history.json": the finished exports, oldest first, at most 5000.
class HistoryStore : public JsonStore<std::vector<payloads::HistoryRecord>> {
 public:
  using JsonStore::JsonStore;
};

/// A PDF input of a hot folder handed to the front end for rendering.
struct PendingPdf {
  std::string hotfolderId;
  std::chrono::steady_clock::time_point handedOverAt;
  bool processing = false;  // the page's answer is being worked on; not offered again meanwhile
};

/// "hotfolders.json": the hot-folder definitions; beside them, behind a second mutex and never
/// saved, the PDF inputs handed to the front end (path -> hot folder and hand-over time).
class HotfolderStore : public JsonStore<std::vector<payloads::Hotfolder>> {
 public:
  using JsonStore::JsonStore;
  HotfolderStore(HotfolderStore&& other) noexcept : JsonStore(std::move(other)) {
    std::lock_guard lock(other.pendingMutex_);
    pending_ = std::move(other.pending_);
  }

  /// Runs `f(std::map<std::string, PendingPdf>&)` under the second mutex.
  template <class F>
  auto with_pending_pdfs(F&& f) {
    std::lock_guard lock(pendingMutex_);
    return std::forward<F>(f)(pending_);
  }

 private:
  std::mutex pendingMutex_;
  std::map<std::string, PendingPdf> pending_;  // key: the PDF's path
};

/// The record of "settings.json", or none when it is missing or does not read (nothing reported,
/// the file left as it is). Keys absent from the file keep their defaults.
std::optional<payloads::AppSettings> load_settings_json(const std::filesystem::path& path);

/// The settings store: the file's record, or the defaults. Nothing is written.
SettingsStore load_settings_store(const std::filesystem::path& path);
/// The preset store: the file's presets, or the built-in set (written at once when no file
/// exists; a write failure is ignored); every preset completed in memory (fill_preset_fallbacks).
PresetStore load_preset_store(const std::filesystem::path& path);
/// The history store: the file's records, or none. Nothing is written.
HistoryStore load_history_store(const std::filesystem::path& path);
/// The hot-folder store: the file's definitions, or none, and no pending PDFs. Nothing is written.
HotfolderStore load_hotfolder_store(const std::filesystem::path& path);

/// The store files' names in the application-data folder.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kPresetsFile = "presets.json";
inline constexpr std::string_view kHistoryFile = "history.json";
inline constexpr std::string_view kHotfoldersFile = "hotfolders.json";

}  // namespace tq::stores
