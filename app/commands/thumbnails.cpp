#include "app/commands/thumbnails.hpp"

#include <cerrno>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include "core/files/atomic_file.hpp"
#include "core/import/rendered.hpp"
#include "core/raster/png.hpp"

namespace tq::app {
namespace fs = std::filesystem;

bool write_thumbnail_once(const fs::path& file, const image::RgbaImage& raster) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT) return false;
  const auto png = output::encode_png(import::scale_to_max_side(raster, import::kThumbnailMaxSide), std::nullopt, 0);
  if (!png) return false;
  return files::write_file_atomically(file, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()))
      .has_value();
}

std::string write_thumbnail_once(const fs::path& thumbs, const std::string& stem, const image::RgbaImage& raster) {
  const fs::path target = thumbs / (stem + ".png");
  if (files::create_folders(thumbs)) (void)write_thumbnail_once(target, raster);
  return target.string();
}

}  // namespace tq::app
