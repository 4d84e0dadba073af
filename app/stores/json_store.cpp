/*
 * Does the file work beneath the JSON stores, on plain text: reading a whole file, saving one
 * atomically and renaming one that did not read. Nothing here locks; JsonStore holds its mutex
 * while it saves or sets a file aside.
 */
#include "app/stores/json_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/stores/archive.hpp"
#include "core/files/atomic_file.hpp"
#include "core/files/user_file.hpp"

namespace tq::stores::detail {
namespace {

bool path_names_something(const std::filesystem::path& path) {
  struct stat st{};
  // lstat looks at a link itself, so a dangling link still counts as something at the path.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, bool& exists) {
  // Tested apart from the read, so that the caller can tell a missing file from one that is there
  // but failed to read.
  exists = path_names_something(path);
  auto bytes = files::read_user_text(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, std::string> save_text_atomic(const std::filesystem::path& path, std::string_view text,
                                                  std::optional<mode_t> mode) {
  auto saved = [&]() -> std::expected<void, std::string> {
    if (path.has_parent_path()) {
      if (auto made = files::create_folders(path.parent_path(), 0700); !made) return made;
    }
    return files::write_file_atomically(path, text, files::AtomicWriteOptions{mode});
  }();
  // Both steps above end here, so an error from either gets the file name in front.
  if (!saved) return std::unexpected(fmt::format("{}: {}", path.filename().string(), saved.error()));
  return {};
}

std::expected<void, std::string> set_aside_unreadable(const std::filesystem::path& path) {
  const std::string stem = fmt::format("{}.unreadable-{}", path.filename().string(), unix_seconds_now());
  std::filesystem::path aside = path.parent_path() / stem;
  // Looks for a free name, since rename would replace an existing file: a second one set aside
  // within the same second gets "-2", the next "-3".
  for (int n = 2; path_names_something(aside); ++n) aside = path.parent_path() / fmt::format("{}-{}", stem, n);
  // ENOENT means the file has gone meanwhile, which leaves nothing to keep.
  if (std::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(
        fmt::format("cannot set aside the unreadable {}: {}", path.filename().string(), files::error_text(errno)));
  }
  return {};
}

}  // namespace tq::stores::detail
