#include "app/commands/thumbnails.hpp"

#include <cerrno>
#include <optional>
#include <span>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files/atomic_file.hpp"
#include "core/files/file_set.hpp"
#include "core/import/rendered.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

/// Writes a cache file under a temporary name of this process (one that settling the folder
/// removes once the process is gone) and gives it its name unless something took that meanwhile.
bool write_cache_file(const fs::path& file, std::span<const std::uint8_t> bytes) {
  const fs::path temp = files::staging_path_for(file);
  if (!files::write_new_file(temp, bytes, 0666)) return false;
  if (files::rename_no_replace(temp, file) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

bool ThumbnailWriter::write_once(const fs::path& file, const image::RgbaImage& raster) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_size != 0 || ::unlink(file.c_str()) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // A raster within the side is its own thumbnail.
  std::optional<image::RgbaImage> scaled;
  if (!import::fits_max_side(raster, import::kThumbnailMaxSide)) {
    scaled = import::scale_to_max_side(raster, import::kThumbnailMaxSide);
  }
  const auto png = encoder_.encode(scaled ? *scaled : raster, std::nullopt, 0);
  return png && write_cache_file(file, *png);
}

bool write_thumbnail_once(const fs::path& file, const image::RgbaImage& raster) {
  return ThumbnailWriter().write_once(file, raster);
}

std::string write_thumbnail_once(const fs::path& thumbs, const std::string& stem, const image::RgbaImage& raster) {
  const fs::path target = thumbs / (stem + ".png");
  if (files::create_folders(thumbs)) (void)write_thumbnail_once(target, raster);
  return target.string();
}

void settle_thumbnail_folder(const fs::path& thumbs) {
  struct stat st {};
  if (thumbs.empty() || ::stat(thumbs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  (void)files::settle_folder(thumbs);
}

}  // namespace tq::app
