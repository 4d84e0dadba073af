#include "app/stores/archive.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/files/atomic_file.hpp"
#include "core/files/fd.hpp"
#include "core/text/file_name.hpp"
#include "core/text/utf8.hpp"

namespace tq::stores {
namespace {

constexpr std::string_view kJobExtension = ".tssjob";

std::int64_t seconds_since_1970(std::filesystem::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto secs = std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
  return std::max<std::int64_t>(secs, 0);
}

// The text after the last '.', none when the name has no '.' or starts with its only one.
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::int64_t unix_seconds_now() {
  const auto secs = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(secs.count(), 0);
}

std::expected<std::filesystem::path, std::string> archive_dir(const std::filesystem::path& dataDir) {
  std::filesystem::path dir = dataDir / kArchiveFolder;
  if (auto made = files::create_folders(dir, 0700); !made) return std::unexpected(std::move(made.error()));
  return dir;
}

std::string archive_job_name(const job::JobManifest& manifest) {
  return output::keep_letters_digits(manifest.jobName.value_or("job"), "_-");
}

std::expected<std::string, std::string> archive_job(const std::filesystem::path& dataDir,
                                                    const job::JobManifest& manifest, const JobFileWrite& write,
                                                    std::int64_t nowSecs) {
  const std::string name = archive_job_name(manifest);
  auto dir = archive_dir(dataDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The job is written whole under a temporary name of this process (which goes with the stale
  // rule when a kill comes first), then takes the first free name: two jobs archived in one second
  // under one name both stay, the later one as "-2", "-3", ... Nothing shows under a job name
  // before its file is complete.
  const auto candidate = [&](int n) {
    const std::string suffix = n == 1 ? std::string() : fmt::format("-{}", n);
    return *dir / fmt::format("{}_{}{}{}", nowSecs, name, suffix, kJobExtension);
  };
  const std::filesystem::path staged = files::staging_path_for(candidate(1));
  if (auto written = write(staged, manifest); !written) {
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
    return std::unexpected(std::move(written.error()));
  }
  auto path = files::rename_to_free_name(staged, candidate);
  if (!path) {
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
    return std::unexpected(fmt::format("io: {}", path.error()));
  }
  return output::utf8_replacing_invalid(path->string());
}

std::expected<std::vector<payloads::ArchiveEntry>, std::string> list_archive(const std::filesystem::path& dataDir) {
  auto dir = archive_dir(dataDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<payloads::ArchiveEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string fileName = it->path().filename().string();
    if (extension_of(fileName) != kJobExtension.substr(1)) continue;
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    if (timeError) continue;
    const std::string stem = fileName.substr(0, fileName.rfind('.'));
    entries.push_back(payloads::ArchiveEntry{output::utf8_replacing_invalid((*dir / fileName).string()),
                                             output::utf8_replacing_invalid(stem), seconds_since_1970(written)});
  }
  std::ranges::stable_sort(entries, std::ranges::greater{}, &payloads::ArchiveEntry::modified);
  return entries;
}

std::expected<void, std::string> delete_archived(const std::filesystem::path& dataDir, std::string_view path) {
  if (!path.ends_with(kJobExtension)) return std::unexpected(std::string("not a job file"));
  auto dir = archive_dir(dataDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Only an entry listed directly in the archive folder: its folder must be the archive folder
  // itself (whatever links lead there); the entry itself is unlinked, never followed.
  const std::filesystem::path target(path);
  std::error_code folderError;
  std::error_code archiveError;
  const auto folder = std::filesystem::weakly_canonical(target.parent_path(), folderError);
  const auto archive = std::filesystem::canonical(*dir, archiveError);
  if (folderError || archiveError || !target.has_parent_path() || folder != archive) {
    return std::unexpected(std::string("not a job file of the archive"));
  }
  if (::unlink(target.c_str()) != 0) return std::unexpected(files::error_text(errno));
  return {};
}

}  // namespace tq::stores
