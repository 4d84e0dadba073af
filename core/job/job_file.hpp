#pragma once
// The job file: one ZIP archive holding the manifest ("manifest.json", the indented JSON text of
// the JobManifest, deflated) and the embedded source files ("assets/" + key, stored). Writing
// goes to a temporary file in the target's folder that is renamed over the target once complete,
// so a failed save leaves an existing job file untouched. Reading inflates only the manifest and
// the assets its artworks use, never an entry past its declared size, the manifest up to
// kMaxManifestBytes and an asset up to kMaxJobAssetBytes: a larger one is refused before anything
// of it is inflated. This module knows nothing of the shell or the application state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"

namespace tq::job {

/// The source files embedded in a job file, keyed by `sourceHash` or "vec:" + `sourceHash`.
/// Keys are opaque texts; the bytes are opaque content, shared so that saving copies nothing.
using JobAssets = std::map<std::string, image::SharedBytes>;

/// The most "manifest.json" may inflate to: 64 MiB (a job of ten thousand artworks writes a few MiB).
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;
/// The most one embedded source may inflate to: 1 GiB.
inline constexpr std::uint64_t kMaxJobAssetBytes = 1ull << 30;

/// The failure of reading or writing a job file.
struct JobFileError {
  enum class Kind { Io, Corrupt, UnsupportedSchema };
  Kind kind = Kind::Io;
  std::string detail;         // Io and Corrupt
  std::uint32_t version = 0;  // UnsupportedSchema: the version read

  static JobFileError io(std::string text) { return {Kind::Io, std::move(text), 0}; }
  static JobFileError corrupt(std::string text) { return {Kind::Corrupt, std::move(text), 0}; }
  static JobFileError unsupported_schema(std::uint32_t v) { return {Kind::UnsupportedSchema, {}, v}; }
  bool operator==(const JobFileError&) const = default;
};

/// "io: {}", "corrupt job file: {}" or "unsupported schema version {} (max 1)".
std::string job_file_error_message(const JobFileError& error);

struct JobFile {
  JobManifest manifest;
  JobAssets assets;
};

/// True when a `sourceHash` can name a file of its own (assets, thumbnails): no '/', '\\', "..",
/// NUL or leading '.'.
bool is_plain_source_hash(std::string_view hash);
/// The reader's refusal of a manifest with an artwork whose `sourceHash` is not a plain name:
/// "artwork `{id}` has a sourceHash that is not a plain name". Writers check it too, so that no job
/// file is written that cannot be read back.
std::expected<void, std::string> check_source_hashes(const JobManifest& manifest);

/// Writes the job file at `path`, replacing a file already there only once the new one is whole.
std::expected<void, JobFileError> write_job_zip(const std::filesystem::path& path, const JobManifest& manifest,
                                                const JobAssets& assets);

/// Reads a job file: its manifest (schema version at most kCurrentSchemaVersion) and the assets its
/// artworks use (their `sourceHash` and "vec:" + `sourceHash` keys); other entries are not read.
std::expected<JobFile, JobFileError> read_job_zip(const std::filesystem::path& path);

namespace detail {
/// The archive layer under the two calls above, with the manifest as text.
using ManifestParser = std::function<std::expected<JobManifest, std::string>(std::string_view)>;
std::expected<void, JobFileError> write_job_archive(const std::filesystem::path& path, std::string_view manifestText,
                                                    const JobAssets& assets);
std::expected<JobFile, JobFileError> read_job_archive(const std::filesystem::path& path,
                                                      const ManifestParser& parse);
}  // namespace detail

}  // namespace tq::job
