#pragma once
// Thumbnails in the cache's "thumbs" folder: one PNG per content, longer side at most 256 px,
// named after the content hash and never rewritten once there.

#include <filesystem>

#include "core/image/rgba_image.hpp"

namespace tq::app {

/// Writes the raster's thumbnail at `file` unless something of that name exists; returns whether
/// it wrote one. A failed write leaves no file.
bool write_thumbnail_once(const std::filesystem::path& file, const image::RgbaImage& raster);

}  // namespace tq::app
