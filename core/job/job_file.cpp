#include "core/job/job_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "core/job/manifest_json.hpp"
#include "core/job/zip_archive.hpp"

namespace tq::job {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kAssetPrefix = "assets/";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A hash becomes part of file names later (thumbnails), so it must stay one plain name.
bool is_safe_hash(std::string_view hash) {
  return !hash.starts_with('.') && hash.find('/') == std::string_view::npos &&
         hash.find('\\') == std::string_view::npos && hash.find("..") == std::string_view::npos &&
         hash.find('\0') == std::string_view::npos;
}

// The temporary file beside the target: same folder, so that the rename stays on one file system.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};

std::expected<TempFile, std::string> create_temp_beside(const std::filesystem::path& target) {
  std::random_device random;
  std::uint64_t seed = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    candidate += fmt::format(".{:016x}.tmp", seed + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{std::move(candidate), fd};
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

}  // namespace

std::string job_file_error_message(const JobFileError& error) {
  switch (error.kind) {
    case JobFileError::Kind::Io:
      return fmt::format("io: {}", error.detail);
    case JobFileError::Kind::Corrupt:
      return fmt::format("corrupt job file: {}", error.detail);
    case JobFileError::Kind::UnsupportedSchema:
      return fmt::format("unsupported schema version {} (max {})", error.version, kCurrentSchemaVersion);
  }
  return {};
}

namespace detail {

std::expected<void, JobFileError> write_job_archive(const std::filesystem::path& path, std::string_view manifestText,
                                                    const JobAssets& assets) {
  auto temp = create_temp_beside(path);
  if (!temp) return std::unexpected(JobFileError::io(temp.error()));
  auto fail = [&](std::string text) {
    std::remove(temp->path.c_str());
    return std::unexpected(JobFileError::io(std::move(text)));
  };
  {
    ZipOutputFile out(temp->fd);
    ZipWriter zip(out);
    if (auto added = zip.add(kManifestName, as_bytes(manifestText), ZipMethod::Deflated); !added) {
      return fail(added.error());
    }
    for (const auto& [key, bytes] : assets) {
      const std::span<const std::uint8_t> data = bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
      if (auto added = zip.add(fmt::format("{}{}", kAssetPrefix, key), data, ZipMethod::Stored); !added) {
        return fail(added.error());
      }
    }
    if (auto finished = zip.finish(); !finished) return fail(finished.error());
    if (auto closed = out.close(); !closed) return fail(closed.error());
  }
  if (std::rename(temp->path.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

std::expected<JobFile, JobFileError> read_job_archive(const std::filesystem::path& path, const ManifestParser& parse) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(JobFileError::io(os_error_text(errno)));
  auto zip = ZipReader::open(fd);
  if (!zip) return std::unexpected(JobFileError::corrupt(zip.error()));

  const auto manifestIndex = zip->find(kManifestName);
  if (!manifestIndex) {
    return std::unexpected(JobFileError::corrupt("manifest.json missing: specified file not found in archive"));
  }
  if (auto opened = zip->open_entry(*manifestIndex); !opened) {
    return std::unexpected(JobFileError::corrupt(fmt::format("manifest.json missing: {}", opened.error())));
  }
  auto manifestBytes = zip->read_entry(*manifestIndex);
  if (!manifestBytes) return std::unexpected(JobFileError::corrupt(manifestBytes.error()));
  const std::string_view manifestText(reinterpret_cast<const char*>(manifestBytes->data()), manifestBytes->size());
  auto manifest = parse(manifestText);
  if (!manifest) return std::unexpected(JobFileError::corrupt(manifest.error()));
  if (manifest->schemaVersion > kCurrentSchemaVersion) {
    return std::unexpected(JobFileError::unsupported_schema(manifest->schemaVersion));
  }
  for (const Artwork& artwork : manifest->artworks) {
    if (!is_safe_hash(artwork.sourceHash)) {
      return std::unexpected(JobFileError::corrupt(
          fmt::format("artwork `{}` has a sourceHash that is not a plain name", artwork.id)));
    }
  }

  JobFile job{std::move(*manifest), {}};
  for (std::size_t i = 0; i < zip->entries().size(); ++i) {
    if (auto opened = zip->open_entry(i); !opened) return std::unexpected(JobFileError::corrupt(opened.error()));
    const std::string& name = zip->entries()[i].name;
    if (!name.starts_with(kAssetPrefix)) continue;
    auto bytes = zip->read_entry(i);
    if (!bytes) return std::unexpected(JobFileError::corrupt(bytes.error()));
    job.assets.insert_or_assign(name.substr(kAssetPrefix.size()),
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
    if (!manifest) return std::unexpected(manifest.error().text());
    return std::move(*manifest);
  });
}

}  // namespace tq::job
