/*
 * Builds the four stores from their files. Each store loader reads the file, puts default content
 * in place of what is missing or unreadable, and passes on the unreadable flag, so that the store
 * sets such a file aside before its first write. Only the preset loader may write while loading.
 */
#include "app/stores/stores.hpp"

#include "app/stores/presets.hpp"
#include "core/job/preset_geometry.hpp"

namespace tq::stores {

std::optional<payloads::AppSettings> load_settings_json(const std::filesystem::path& path) {
  return load_json<payloads::AppSettings>(path);
}

SettingsStore load_settings_store(const std::filesystem::path& path) {
  auto read = read_store_file<payloads::AppSettings>(path);
  return SettingsStore(path, read.content.value_or(payloads::default_settings()), read.unreadable);
}

PresetStore load_preset_store(const std::filesystem::path& path) {
  auto read = read_store_file<PresetList>(path);
  // An empty file counts as a first start too. An unreadable one does not, so it stays in place
  // until the presets are first changed.
  const bool firstStart = !read.content && !read.unreadable;
  PresetList presets = read.content ? std::move(*read.content) : builtin_presets();
  // Runs over loaded and built-in presets alike, before the store is built and so without a lock.
  for (auto& preset : presets) job::fill_preset_fallbacks(preset);
  PresetStore store(path, std::move(presets), read.unreadable);
  // The first start writes the built-in set; a failure leaves it in memory only.
  if (firstStart) (void)store.write();
  return store;
}

HistoryStore load_history_store(const std::filesystem::path& path) {
  auto read = read_store_file<std::vector<payloads::HistoryRecord>>(path);
  return HistoryStore(path, read.content.value_or(std::vector<payloads::HistoryRecord>{}), read.unreadable);
}

HotfolderStore load_hotfolder_store(const std::filesystem::path& path) {
  auto read = read_store_file<std::vector<payloads::Hotfolder>>(path);
  return HotfolderStore(path, read.content.value_or(std::vector<payloads::Hotfolder>{}), read.unreadable);
}

}  // namespace tq::stores
