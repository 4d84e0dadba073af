#pragma once
// The generic part of the stores: reading a store file (`load_json`), writing one atomically
// (`save_json_atomic`) and the store object that keeps a file's whole content behind one mutex
// (`JsonStore`). Each content type reads and writes through its payload functions (JsonForm); this
// file adds no reader or writer of its own.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/payloads/history.hpp"
#include "app/payloads/hotfolder.hpp"
#include "app/payloads/presets.hpp"
#include "app/payloads/settings.hpp"
#include "core/job/records.hpp"

namespace tq::stores {

/// How one content type is read from and written to its store file.
template <class T>
struct JsonForm;

template <>
struct JsonForm<payloads::AppSettings> {
  static auto read(std::string_view bytes) { return payloads::settings_from_json(bytes); }
  static std::string write(const payloads::AppSettings& v) { return payloads::settings_to_pretty_json(v); }
  // The order-API token and the webhook address live here: readable by the user alone.
  static constexpr std::optional<mode_t> kMode = 0600;
};

template <>
struct JsonForm<std::vector<job::MaterialPreset>> {
  static auto read(std::string_view bytes) { return payloads::presets_from_json(bytes); }
  static std::string write(const std::vector<job::MaterialPreset>& v) { return payloads::presets_to_pretty_json(v); }
  static constexpr std::optional<mode_t> kMode = std::nullopt;
};

template <>
struct JsonForm<std::vector<payloads::HistoryRecord>> {
  static auto read(std::string_view bytes) { return payloads::history_from_json(bytes); }
  static std::string write(const std::vector<payloads::HistoryRecord>& v) {
    return payloads::history_to_pretty_json(v);
  }
  static constexpr std::optional<mode_t> kMode = std::nullopt;
};

template <>
struct JsonForm<std::vector<payloads::Hotfolder>> {
  static auto read(std::string_view bytes) { return payloads::hotfolders_from_json(bytes); }
  static std::string write(const std::vector<payloads::Hotfolder>& v) { return payloads::hotfolders_to_pretty_json(v); }
  static constexpr std::optional<mode_t> kMode = std::nullopt;
};

/// What reading a store file found.
template <class T>
struct StoreFileRead {
  std::optional<T> content;  // none: missing or unreadable
  bool unreadable = false;   // something is at the path but it did not read (an empty file is not)
};

namespace detail {
/// The whole file, or none (no such file, no access, a folder); `exists` tells whether the path
/// names anything at all.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, bool& exists);
/// Writes the text as `save_json_atomic` describes.
std::expected<void, std::string> save_text_atomic(const std::filesystem::path& path, std::string_view text,
                                                  std::optional<mode_t> mode);
/// Renames an unreadable store file aside ("{name}.unreadable-{secs}") so that its first write
/// keeps it; a file that is gone by now is fine.
std::expected<void, std::string> set_aside_unreadable(const std::filesystem::path& path);
}  // namespace detail

template <class T>
StoreFileRead<T> read_store_file(const std::filesystem::path& path) {
  bool exists = false;
  auto bytes = detail::read_whole_file(path, exists);
  if (!bytes) return {std::nullopt, exists};
  if (bytes->empty()) return {std::nullopt, false};  // nothing in it worth keeping aside
  auto parsed = JsonForm<T>::read(*bytes);
  if (!parsed) return {std::nullopt, true};
  return {std::move(*parsed), false};
}

/// The content of a store file, or none when it is missing or does not read whole. Never fails.
template <class T>
std::optional<T> load_json(const std::filesystem::path& path) {
  return read_store_file<T>(path).content;
}

/// Creates the parent folder (new folders 0700), writes the indented JSON to a staging file beside
/// the target (core/files/staged_file.hpp; what crashed writers left of such files goes first),
/// syncs it and renames it over the target. The caller holds the store's mutex. The error is the
/// file's name and the first failing step's text ("settings.json: No space left on device"); a
/// failed write leaves no staging file.
template <class T>
std::expected<void, std::string> save_json_atomic(const std::filesystem::path& path, const T& content) {
  return detail::save_text_atomic(path, JsonForm<T>::write(content), JsonForm<T>::kMode);
}

/// One store file and its content behind one mutex. Readers get copies; every change is written
/// whole while the mutex is held, and stays in memory when the write fails. A file that existed
/// but did not read at load is set aside before the first write instead of being overwritten.
template <class T>
class JsonStore {
 public:
  JsonStore(std::filesystem::path path, T content, bool unreadableOnDisk = false)
      : path_(std::move(path)), content_(std::move(content)), unreadableOnDisk_(unreadableOnDisk) {}
  // Movable while nobody else holds it (before it is shared); the mutex is never moved.
  JsonStore(JsonStore&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    path_ = std::move(other.path_);
    content_ = std::move(other.content_);
    unreadableOnDisk_ = other.unreadableOnDisk_;
  }
  JsonStore& operator=(JsonStore&&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// A copy of the content.
  T copy() const {
    std::lock_guard lock(mutex_);
    return content_;
  }

  /// Runs `read(const T&)` under the mutex; the content must not escape it.
  template <class F>
  auto read(F&& read) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(read)(std::as_const(content_));
  }

  /// Runs `edit(T&)` under the mutex, then writes the whole content while still holding it.
  std::expected<void, std::string> change(auto&& edit) {
    std::lock_guard lock(mutex_);
    edit(content_);
    return write_locked();
  }

  /// As `change`, answering a copy of the content as changed.
  std::expected<T, std::string> change_and_copy(auto&& edit) {
    std::lock_guard lock(mutex_);
    edit(content_);
    if (auto written = write_locked(); !written) return std::unexpected(std::move(written.error()));
    return content_;
  }

  /// Writes the content as it stands (the preset store's first start).
  std::expected<void, std::string> write() {
    std::lock_guard lock(mutex_);
    return write_locked();
  }

 private:
  std::expected<void, std::string> write_locked() {
    if (unreadableOnDisk_) {
      if (auto aside = detail::set_aside_unreadable(path_); !aside) return aside;
      unreadableOnDisk_ = false;
    }
    return save_json_atomic(path_, content_);
  }

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  T content_;
  bool unreadableOnDisk_ = false;  // guarded by mutex_
};

}  // namespace tq::stores
