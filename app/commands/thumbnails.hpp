#pragma once
// Thumbnails in the cache's "thumbs" folder: one PNG per content, longer side at most 256 px,
// named after the content hash and never rewritten once there.

#include <filesystem>
#include <string>

#include "core/image/rgba_image.hpp"

namespace tq::app {

/// Writes the raster's thumbnail at `file` unless something of that name exists (a link
/// included); returns whether it wrote one. The file appears whole or not at all.
bool write_thumbnail_once(const std::filesystem::path& file, const image::RgbaImage& raster);

/// The thumbnail "{thumbs}/{stem}.png", its folder created when missing; failures are ignored.
/// Returns the path as text, written or not.
std::string write_thumbnail_once(const std::filesystem::path& thumbs, const std::string& stem,
                                 const image::RgbaImage& raster);

}  // namespace tq::app
