#include "app/commands/thumbnails.hpp"

#include <fstream>
#include <system_error>

#include "core/import/rendered.hpp"
#include "core/raster/png.hpp"

namespace tq::app {
namespace fs = std::filesystem;

bool write_thumbnail_once(const fs::path& file, const image::RgbaImage& raster) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) return false;
  auto png = output::encode_png(import::scale_to_max_side(raster, import::kThumbnailMaxSide), std::nullopt, 0);
  if (!png) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  out.close();
  if (!out) {
    fs::remove(file, ec);
    return false;
  }
  return true;
}

}  // namespace tq::app
