#pragma once
// Thumbnails in the cache's "thumbs" folder: one PNG per content, longer side at most 256 px,
// named after the content hash and never rewritten once there. The folder is a cache that only
// this application writes: a thumbnail is written without a sync and without settling the folder
// (a crash may lose one, which is then made again), and what a crash left of a write is cleared
// once, when the application starts (`settle_thumbnail_folder`).

#include <filesystem>
#include <string>

#include "core/image/rgba_image.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace tq::app {

/// Writes thumbnails one after another with the same encoding buffers; one per thread (e.g. in a
/// tbb::enumerable_thread_specific for a batch written in parallel).
class ThumbnailWriter {
 public:
  /// Writes the raster's thumbnail at `file` unless something of that name exists (a link
  /// included; an empty file, all that a power cut may leave of an unsynced write, counts as
  /// missing); returns whether it wrote one. The file appears whole under its name or not at all,
  /// and never over another.
  bool write_once(const std::filesystem::path& file, const image::RgbaImage& raster);

 private:
  output::PngEncoder encoder_;
};

/// `ThumbnailWriter::write_once` with buffers of its own.
bool write_thumbnail_once(const std::filesystem::path& file, const image::RgbaImage& raster);

/// The thumbnail "{thumbs}/{stem}.png", its folder created when missing; failures are ignored.
/// Returns the path as text, written or not.
std::string write_thumbnail_once(const std::filesystem::path& thumbs, const std::string& stem,
                                 const image::RgbaImage& raster);

/// Removes what writes cut off by a crash left in the folder (nothing when it does not exist).
void settle_thumbnail_folder(const std::filesystem::path& thumbs);

}  // namespace tq::app
