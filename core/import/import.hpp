#pragma once
// Artwork intake: turns source material (raster files, SVG files, rasters rendered elsewhere)
// into `Artwork` records with the decoded RGBA raster beside each. This header holds what every
// importer shares: the error of one import, the content hash, pixel-to-micrometre conversion, the
// opaque bounds of a raster with the cropping rule, the identifier and name of a new artwork.
// Plain computation over bytes, paths and rasters: nothing here knows the application's state,
// events, commands or where thumbnails are written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/image/page_buffer.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"

namespace tq::import {

/// The failure of one import. The variants, in order: unsupported type, corrupt (with the
/// decoder's text), no resolution (with the pixel size), unsupported feature (with its text), too
/// large.
struct ImportError {
  enum class Kind : std::uint8_t { UnsupportedType, Corrupt, NoDpi, UnsupportedFeature, TooLarge };
  Kind kind = Kind::UnsupportedType;
  std::string text;          // Corrupt, UnsupportedFeature
  std::uint32_t width = 0;   // NoDpi
  std::uint32_t height = 0;  // NoDpi

  static ImportError unsupported_type() { return {Kind::UnsupportedType, {}, 0, 0}; }
  static ImportError corrupt(std::string why) { return {Kind::Corrupt, std::move(why), 0, 0}; }
  static ImportError no_dpi(std::uint32_t w, std::uint32_t h) { return {Kind::NoDpi, {}, w, h}; }
  static ImportError unsupported_feature(std::string what) { return {Kind::UnsupportedFeature, std::move(what), 0, 0}; }
  static ImportError too_large() { return {Kind::TooLarge, {}, 0, 0}; }
  bool operator==(const ImportError&) const = default;
};

/// "unsupported file type", "corrupt file: {}", "no DPI metadata ({}x{} px)",
/// "unsupported feature: {}", "image too large".
std::string import_error_message(const ImportError& error);

/// Two lower-case hexadecimal digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);
/// The content hash of a source: the SHA-256 digest of its bytes as 64 lower-case hex characters.
std::string content_hash(std::span<const std::uint8_t> bytes);

/// px ÷ dpi × 25.4 × 1000 in that order, rounded half away from zero, saturating (NaN gives 0).
std::int64_t px_to_um(double px, double dpi);

/// A rectangle of pixels, origin at the top-left pixel.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const PixelRect&) const = default;
};

/// `x` and `w` converted with `dpiX`, `y` and `h` with `dpiY`.
job::RectUm px_rect_to_um(PixelRect rect, double dpiX, double dpiY);

/// The smallest rectangle holding every pixel whose alpha is not 0 (none when there is none), and
/// whether any alpha differs from 255.
struct OpaqueBounds {
  std::optional<PixelRect> rect;
  bool hasTransparency = false;
  bool operator==(const OpaqueBounds&) const = default;
};

/// One pass over the raster, split by rows across the data-parallel pool.
OpaqueBounds opaque_bounds(const image::RgbaImage& raster);

/// The importers make their rasters with the image module's `blank_raster`.
using image::blank_raster;

/// A copy of the pixels of `rect`; x and y are clamped into the raster and the size to what
/// remains.
image::RgbaImage crop_rgba(const image::RgbaImage& raster, PixelRect rect);

/// The cropping rule every importer applies: when `rect` is present and smaller than the raster in
/// either direction, the raster is replaced by its crop to `rect` (moved within its own buffer,
/// which is given up for a smaller one when the crop is less than half of it); otherwise it stays
/// unchanged.
void crop_to_bounds(image::RgbaImage& raster, const std::optional<PixelRect>& rect);

/// A new version-4 UUID from the operating system's random source, 36 lower-case characters.
std::string new_artwork_id();

/// The last component of the path, extension included, with invalid sequences replaced by U+FFFD;
/// empty when the path has no file-name component.
std::string artwork_name_from_path(const std::filesystem::path& path);

/// An imported artwork: the record and its decoded raster (cropped to the opaque bounds when the
/// record has `transparentBoundsUm`, else the whole image), shared read-only.
struct ImportedArtwork {
  job::Artwork artwork;
  image::SharedRgba raster;
  /// The source holds text, which prints nothing (SVG artwork is drawn without fonts).
  bool unprintedText = false;
};

}  // namespace tq::import
