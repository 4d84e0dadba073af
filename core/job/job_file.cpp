/*
 * Packs a job's manifest text and source bytes into one ZIP file and unpacks them again. Writing
 * puts the manifest entry first and then one entry for each asset, all inside the callback of an
 * atomic file write. Reading works in the same order: the manifest is parsed and checked before
 * any asset, because its artworks decide which asset entries are inflated. The public calls only
 * add the conversion between manifest and JSON text; the functions in `detail` take the text or a
 * parser from their caller.
 */
#include "core/job/job_file.hpp"

#include <memory>
#include <set>

#include <fmt/format.h>

#include "core/files/atomic_file.hpp"
#include "core/files/user_file.hpp"
#include "core/job/manifest_json.hpp"
#include "core/job/zip_archive.hpp"

namespace tq::job {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kAssetPrefix = "assets/";
// An artwork with the hash "abc" can therefore own two entries, "assets/abc" and "assets/vec:abc".
constexpr std::string_view kVectorKeyPrefix = "vec:";

/// "64 MiB", "1 GiB": a limit as the errors name it.
std::string size_text(std::uint64_t bytes) {
  // 1 << 30 gives "1 GiB"; 64 << 20 is no multiple of that, so it is shifted by 20 and gives "64
  // MiB". The shift rounds down, so a limit that is not a whole number of MiB would be named too
  // small.
  return bytes % (1ull << 30) == 0 ? fmt::format("{} GiB", bytes >> 30) : fmt::format("{} MiB", bytes >> 20);
}

/// The asset keys the manifest's artworks use: each `sourceHash` and "vec:" + `sourceHash`.
std::set<std::string, std::less<>> used_asset_keys(const JobManifest& manifest) {
  // Artworks sharing a hash collapse into one pair of keys. The transparent comparator lets the
  // reader look up a string_view without building a string.
  std::set<std::string, std::less<>> keys;
  for (const Artwork& artwork : manifest.artworks) {
    keys.insert(artwork.sourceHash);
    keys.insert(fmt::format("{}{}", kVectorKeyPrefix, artwork.sourceHash));
  }
  return keys;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool is_plain_source_hash(std::string_view hash) {
  // ".." is refused anywhere in the text, so "a..b" fails while "a.b" passes.
  return !hash.starts_with('.') && hash.find('/') == std::string_view::npos &&
         hash.find('\\') == std::string_view::npos && hash.find("..") == std::string_view::npos &&
         hash.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> check_source_hashes(const JobManifest& manifest) {
  for (const Artwork& artwork : manifest.artworks) {
    if (!is_plain_source_hash(artwork.sourceHash)) {
      return std::unexpected(fmt::format("artwork `{}` has a sourceHash that is not a plain name", artwork.id));
    }
  }
  return {};
}

std::string job_file_error_message(const JobFileError& error) {
  switch (error.kind) {
    case JobFileError::Kind::Io:
      return fmt::format("io: {}", error.detail);
    case JobFileError::Kind::Corrupt:
      return fmt::format("corrupt job file: {}", error.detail);
    case JobFileError::Kind::UnsupportedSchema:
      return fmt::format("unsupported schema version {} (max {})", error.version, kCurrentSchemaVersion);
  }
  // Reached only by a value outside the enumerators, since each Kind returns above.
  return {};
}

namespace detail {

std::expected<void, JobFileError> write_job_archive(const std::filesystem::path& path, std::string_view manifestText,
                                                    const JobAssets& assets) {
  auto written = files::write_file_atomically(path, [&](int fd) -> std::expected<void, std::string> {
    ZipOutputFile out(ZipOutputFile::Borrowed{fd});
    ZipWriter zip(out);
    if (auto added = zip.add(kManifestName, as_bytes(manifestText), ZipMethod::Deflated); !added) return added;
    for (const auto& [key, bytes] : assets) {
      // A null asset pointer is written as an empty entry; dereferencing it would be undefined.
      const std::span<const std::uint8_t> data = bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
      if (auto added = zip.add(fmt::format("{}{}", kAssetPrefix, key), data, ZipMethod::Stored); !added) return added;
    }
    // The ZIP directory follows the last entry, so finish() comes after every add. Flushing inside
    // the callback lets a late write failure still count as a failed write.
    if (auto finished = zip.finish(); !finished) return finished;
    return out.flush();
  });
  if (!written) return std::unexpected(JobFileError::io(std::move(written.error())));
  return {};
}

std::expected<JobFile, JobFileError> read_job_archive(const std::filesystem::path& path, const ManifestParser& parse) {
  auto file = files::open_user_file(path);
  if (!file) return std::unexpected(JobFileError::io(std::move(file.error())));
  // The descriptor is released to the reader here. Failures up to this point are Io; later ones
  // are Corrupt, apart from a schema version that is too new.
  auto zip = ZipReader::open(file->fd.release());
  if (!zip) return std::unexpected(JobFileError::corrupt(zip.error()));

  const auto manifestIndex = zip->find(kManifestName);
  if (!manifestIndex) {
    return std::unexpected(JobFileError::corrupt("manifest.json missing: specified file not found in archive"));
  }
  if (auto opened = zip->open_entry(*manifestIndex); !opened) {
    return std::unexpected(JobFileError::corrupt(fmt::format("manifest.json missing: {}", opened.error())));
  }
  const std::string fileName = path.filename().string();
  // The declared size is tested before read_entry; exactly 67108864 bytes still pass.
  if (const std::uint64_t size = zip->entries()[*manifestIndex].size; size > kMaxManifestBytes) {
    return std::unexpected(JobFileError::corrupt(fmt::format("{}: manifest.json inflates to {} bytes, more than the {} a manifest may hold",
                                                             fileName, size, size_text(kMaxManifestBytes))));
  }
  auto manifestBytes = zip->read_entry(*manifestIndex);
  if (!manifestBytes) return std::unexpected(JobFileError::corrupt(manifestBytes.error()));
  // Only a view into manifestBytes, which has to stay alive until parse returns.
  const std::string_view manifestText(reinterpret_cast<const char*>(manifestBytes->data()), manifestBytes->size());
  auto manifest = parse(manifestText);
  if (!manifest) return std::unexpected(JobFileError::corrupt(manifest.error()));
  // This follows parsing, so text the parser refuses is reported as corrupt whatever its version.
  // Version 2 that parses ends as "unsupported schema version 2 (max 1)".
  if (manifest->schemaVersion > kCurrentSchemaVersion) {
    return std::unexpected(JobFileError::unsupported_schema(manifest->schemaVersion));
  }
  if (auto plain = check_source_hashes(*manifest); !plain) return std::unexpected(JobFileError::corrupt(plain.error()));

  JobFile job{std::move(*manifest), {}};
  // Built from job.manifest because the parsed manifest has just been moved from.
  const auto used = used_asset_keys(job.manifest);
  for (std::size_t i = 0; i < zip->entries().size(); ++i) {
    // Runs for unused entries too, so one that cannot be opened fails the whole read.
    if (auto opened = zip->open_entry(i); !opened) return std::unexpected(JobFileError::corrupt(opened.error()));
    const ZipEntryInfo& entry = zip->entries()[i];
    if (!entry.name.starts_with(kAssetPrefix)) continue;
    const std::string_view key = std::string_view(entry.name).substr(kAssetPrefix.size());
    if (!used.contains(key)) continue;  // an entry no artwork uses is never inflated
    if (entry.size > kMaxJobAssetBytes) {
      return std::unexpected(JobFileError::corrupt(fmt::format("{}: {} inflates to {} bytes, more than the {} an embedded source may hold",
                                                               fileName, entry.name, entry.size, size_text(kMaxJobAssetBytes))));
    }
    auto bytes = zip->read_entry(i);
    if (!bytes) return std::unexpected(JobFileError::corrupt(bytes.error()));
    // Of two entries with the same name the later one wins. A used key without an entry is no
    // error; it is simply absent from job.assets.
    job.assets.insert_or_assign(std::string(key),
                                std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
  }
  return job;
}

}  // namespace detail

std::expected<void, JobFileError> write_job_zip(const std::filesystem::path& path, const JobManifest& manifest,
                                                const JobAssets& assets) {
  return detail::write_job_archive(path, manifest_file_text(manifest), assets);
}

std::expected<JobFile, JobFileError> read_job_zip(const std::filesystem::path& path) {
  return detail::read_job_archive(path, [](std::string_view text) -> std::expected<JobManifest, std::string> {
    auto manifest = read_manifest_text(text);
    // Flattens the JSON error to text, the only error form a ManifestParser can return.
    if (!manifest) return std::unexpected(manifest.error().text());
    return std::move(*manifest);
  });
}

}  // namespace tq::job
