#pragma once
// The job archive: finished jobs kept as job files in the folder "jobs" of the application-data
// folder; the bodies of archive_job, list_archive and delete_archived. Writing the job file itself
// (the manifest with its artworks' sources) belongs to the caller and is passed in.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payloads/replies.hpp"
#include "core/job/records.hpp"

namespace tq::stores {

/// Writes the job file of the manifest at the path; the error is the job-file error's text.
using JobFileWrite =
    std::function<std::expected<void, std::string>(const std::filesystem::path& path, const job::JobManifest&)>;

/// Seconds since 1970-01-01 UTC now, 0 before that.
std::int64_t unix_seconds_now();

/// The archive folder's name within the application-data folder.
inline constexpr std::string_view kArchiveFolder = "jobs";

/// The folder "jobs" of the application-data folder, created (0700) when missing.
std::expected<std::filesystem::path, std::string> archive_dir(const std::filesystem::path& dataDir);

/// The job name for archive file names: "job" when absent, every character that is not a
/// letter or digit of any script, '_' or '-' turned into one '_'.
std::string archive_job_name(const job::JobManifest& manifest);

/// Writes the manifest as "{secs}_{name}.tssjob" in the archive folder ("{secs}_{name}-2.tssjob",
/// "-3", ... when that name is taken) and answers the path as text.
std::expected<std::string, std::string> archive_job(const std::filesystem::path& dataDir,
                                                    const job::JobManifest& manifest, const JobFileWrite& write,
                                                    std::int64_t nowSecs = unix_seconds_now());

/// Every entry of the archive folder with the extension "tssjob", newest first.
std::expected<std::vector<payloads::ArchiveEntry>, std::string> list_archive(const std::filesystem::path& dataDir);

/// Deletes one archived job file: the path must end in ".tssjob" ("not a job file") and name an
/// entry directly in the archive folder; a link there is removed, never followed.
std::expected<void, std::string> delete_archived(const std::filesystem::path& dataDir, std::string_view path);

}  // namespace tq::stores
