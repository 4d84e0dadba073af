/*
 * Derives the application's folders and the station timings from environment variables, and tests
 * paths on disk. Unset, empty or unusable values fall through to the next source, and a folder
 * with no source left stays an empty path. Building the configuration creates nothing;
 * ensure_private_folder does that later and turns an empty path into an error.
 */
#include "app/state/folders.hpp"
#include "core/files/fd.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <system_error>

namespace tq::app {
namespace fs = std::filesystem;

namespace {

/// An absolute path from the environment variable, or empty (relative values are ignored).
fs::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  fs::path p(v);
  return p.is_absolute() ? p : fs::path{};
}

/// A positive number of milliseconds from the environment variable, or `otherwise`.
std::chrono::milliseconds millis_env(const char* name, std::chrono::milliseconds otherwise) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return otherwise;
  long long ms = 0;
  const auto [end, ec] = std::from_chars(v, v + std::strlen(v), ms);
  // from_chars stops at the first character it cannot use, so "500ms" leaves `end` on 'm' and is
  // refused whole; a number too large for long long sets `ec`.
  if (ec != std::errc{} || *end != '\0' || ms <= 0) return otherwise;
  return std::chrono::milliseconds(ms);
}

// A relative XDG value counts as unset: XDG_CACHE_HOME=cache with HOME=/home/u gives
// /home/u/.cache/tessaran.
fs::path base_folder(const char* xdg, const char* home_relative) {
  fs::path base = absolute_env(xdg);
  if (base.empty()) {
    const fs::path home = absolute_env("HOME");
    if (home.empty()) return {};
    base = home / home_relative;
  }
  return base / kAppFolderName;
}

fs::path executable_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : exe.parent_path();
}

}  // namespace

AppConfig AppConfig::from_environment() {
  AppConfig c;
  c.data_dir = base_folder("XDG_DATA_HOME", ".local/share");
  c.cache_dir = base_folder("XDG_CACHE_HOME", ".cache");
  c.resources_dir = absolute_env("TESSARAN_RESOURCE_DIR");
  if (c.resources_dir.empty()) c.resources_dir = executable_folder();
  const fs::path runtime = absolute_env("XDG_RUNTIME_DIR");
  if (!runtime.empty()) {
    c.temp_dir = runtime / kAppFolderName;
  } else {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    // The system's temporary folder is shared between users, so the user id keeps their folders
    // apart: uid 1000 gets "tessaran-1000".
    if (!ec) c.temp_dir = tmp / fmt::format("{}-{}", kAppFolderName, ::getuid());
  }
  c.station_lease = millis_env("TESSARAN_STATION_LEASE_MS", c.station_lease);
  c.station_renew = millis_env("TESSARAN_STATION_RENEW_MS", c.station_renew);
  return c;
}

std::expected<void, std::string> ensure_private_folder(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(std::string(kUnknownPath));
  // Only the last component is created, so a missing parent is an error. EEXIST goes on to the
  // checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("{}: {}", dir.string(), files::error_text(errno)));
  }
  struct stat st {};
  // lstat does not follow a link, so a link to a directory fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", dir.string(), files::error_text(errno)));
  // 0077 covers the group and other bits: mode 0750 leaves 0050 and is refused, 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return std::unexpected(fmt::format("{}: not a private folder of this user", dir.string()));
  }
  return {};
}

bool anything_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace tq::app
