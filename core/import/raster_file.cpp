/*
 * Imports an artwork file into a record and its raster. import_artwork_file goes through
 * import_artwork_file_with_bytes, which reads the file, to import_artwork_bytes, which hands SVG
 * to its own import and the other kinds to import_raster. There the colour probe, decoding, pixel
 * limit, resolution and crop follow in that order, and a failed decode, limit or resolution ends
 * the import. The bytes are read once and serve the hash, the probes, the decoder and the caller.
 */
#include "core/import/raster_file.hpp"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/files/user_file.hpp"
#include "core/image/decode_limits.hpp"
#include "core/import/source_file.hpp"
#include "core/import/svg.hpp"
#include "core/raster_formats/density.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "core/raster_formats/raster_probe.hpp"

namespace tq::import {
namespace {

// A resolution that can measure an image: above 0 and finite on both axes.
bool usable(const Density& d) { return d.x > 0 && d.y > 0 && std::isfinite(d.x) && std::isfinite(d.y); }

// The switch has no default, so a compiler warning can point out a FileKind added later. The last
// return is reached only by a value outside the enumerators.
job::SourceType source_type(FileKind kind) {
  switch (kind) {
    case FileKind::Png: return job::SourceType::Png;
    case FileKind::Jpeg: return job::SourceType::Jpg;
    case FileKind::Tiff: return job::SourceType::Tiff;
    case FileKind::Svg: return job::SourceType::Svg;
  }
  return job::SourceType::Png;
}

// `cmyk_tiff` is set on every path and tells import_raster whether a CMYK conversion is worth
// trying. A JPEG whose probe fails, or that has neither 1 nor 4 components, counts as Rgb, and so
// does every PNG.
job::ColorMode probe_color_mode(FileKind kind, std::span<const std::uint8_t> bytes, bool& cmyk_tiff) {
  cmyk_tiff = false;
  if (kind == FileKind::Tiff) {
    cmyk_tiff = output::probe_tiff_color(bytes);
    return cmyk_tiff ? job::ColorMode::Cmyk : job::ColorMode::Rgb;
  }
  if (kind == FileKind::Jpeg) {
    const auto probe = output::probe_jpeg(bytes);
    if (probe && probe->components == 1) return job::ColorMode::Gray;
    if (probe && probe->components == 4) return job::ColorMode::Cmyk;
  }
  return job::ColorMode::Rgb;
}

// An empty result means that the file states no resolution. import_raster treats that differently
// from a stated one it cannot use.
std::optional<Density> metadata_density(FileKind kind, std::span<const std::uint8_t> bytes) {
  switch (kind) {
    case FileKind::Tiff: return exif_density(bytes);
    case FileKind::Jpeg: return jfif_density(exif_density(bytes), bytes);
    case FileKind::Png: return png_density(bytes);
    case FileKind::Svg: break;
  }
  return std::nullopt;
}

std::expected<ImportedArtwork, ImportError> import_raster(const std::filesystem::path& path, FileKind kind,
                                                          std::span<const std::uint8_t> bytes,
                                                          std::optional<double> fallbackDpi) {
  job::Artwork art;
  // The hash covers the file's bytes as read, not the decoded pixels.
  art.sourceHash = content_hash(bytes);
  bool cmyk_tiff = false;
  art.colorMode = probe_color_mode(kind, bytes, cmyk_tiff);

  auto decoded = decode_raster_image(bytes, image::kMaxImportPixels);
  // A CMYK TIFF that the general decoder refuses gets a second try through its own conversion. One
  // refused as too large does not, so that refusal stands.
  if (!decoded && !decoded.error().too_large && cmyk_tiff) {
    auto converted = cmyk_tiff_to_rgba(bytes);
    if (!converted) return std::unexpected(ImportError::corrupt("bad CMYK TIFF"));
    decoded = std::move(*converted);
  }
  if (!decoded) {
    if (decoded.error().too_large) return std::unexpected(ImportError::too_large());
    // A refusal for memory names the file, as the refusal of a file too large to read does.
    if (decoded.error().over_budget) {
      return std::unexpected(ImportError::corrupt(files::naming_path(path, decoded.error().text)));
    }
    return std::unexpected(ImportError::corrupt(decoded.error().text));
  }
  image::RgbaImage raster = std::move(*decoded);
  // The size is taken before the crop below, because the record's pixel and physical sizes
  // describe the whole image.
  const std::uint32_t w = raster.width, h = raster.height;
  // One side is widened first, since 65536 x 65536 would wrap to 0 in 32 bits. The test also
  // covers the CMYK conversion, which is not given the pixel limit.
  if (std::uint64_t{w} * h > image::kMaxImportPixels) return std::unexpected(ImportError::too_large());

  // A resolution the file states is its own, even one that cannot measure it (a pHYs chunk of 0
  // pixels per metre): the fallback stands only for a file that states none.
  std::optional<Density> density = metadata_density(kind, bytes);
  if (!density && fallbackDpi) density = Density{*fallbackDpi, *fallbackDpi};
  // The fallback has to pass this test too: 0, a negative number or NaN ends in no_dpi.
  if (!density || !usable(*density)) return std::unexpected(ImportError::no_dpi(w, h));

  // JPEG has no alpha channel, so the scan for transparent pixels is skipped.
  if (kind != FileKind::Jpeg) {
    const OpaqueBounds bounds = opaque_bounds(raster);
    if (bounds.hasTransparency) art.hasAlpha = true;
    // A raster with transparency but no opaque rectangle keeps hasAlpha set and stays uncropped.
    if (bounds.hasTransparency && bounds.rect) {
      art.transparentBoundsUm = px_rect_to_um(*bounds.rect, density->x, density->y);
      crop_to_bounds(raster, bounds.rect);
    }
  }
  art.id = new_artwork_id();
  art.name = artwork_name_from_path(path);
  art.sourceType = source_type(kind);
  art.originalWPx = w;
  art.originalHPx = h;
  art.dpiX = density->x;
  art.dpiY = density->y;
  // Each axis uses its own density, so a file with unequal resolutions keeps its physical
  // proportions.
  art.physicalWUm = px_to_um(w, density->x);
  art.physicalHUm = px_to_um(h, density->y);
  art.isVector = false;
  return ImportedArtwork{std::move(art), std::make_shared<const image::RgbaImage>(std::move(raster))};
}

}  // namespace

// Only the part after the last dot counts: "logo.v2.PNG" is a PNG. "logo." leaves an empty
// extension, which matches nothing.
std::optional<FileKind> file_kind_from_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  // The last dot of ".." is at index 1, so the test for a leading dot would let it through.
  if (name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "png") return FileKind::Png;
  if (ext == "jpg" || ext == "jpeg") return FileKind::Jpeg;
  if (ext == "tif" || ext == "tiff") return FileKind::Tiff;
  if (ext == "svg") return FileKind::Svg;
  return std::nullopt;
}

std::expected<ImportedArtwork, ImportError> import_artwork_bytes(const std::filesystem::path& path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::optional<double> fallbackDpi) {
  const auto kind = file_kind_from_name(path);
  if (!kind) return std::unexpected(ImportError::unsupported_type());
  // Running out of memory becomes an error of this one file instead of an exception that reaches
  // the caller.
  try {
    if (*kind == FileKind::Svg) return import_svg_bytes(path, bytes);
    return import_raster(path, *kind, bytes, fallbackDpi);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImportError::corrupt("out of memory"));
  }
}

std::expected<ImportedFile, ImportError> import_artwork_file_with_bytes(const std::filesystem::path& path,
                                                                        std::optional<double> fallbackDpi) {
  // The kind is chosen before anything is read.
  if (!file_kind_from_name(path)) return std::unexpected(ImportError::unsupported_type());
  // The file's buffer is allocated outside import_artwork_bytes, whose handler cannot cover it, so
  // this function needs its own.
  try {
    auto bytes = read_artwork_source(path);
    if (!bytes) return std::unexpected(ImportError::corrupt(bytes.error()));
    // The bytes move into shared storage before the import, so the import reads the same buffer
    // that the caller gets back, without a copy.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto imported = import_artwork_bytes(path, *shared, fallbackDpi);
    if (!imported) return std::unexpected(std::move(imported.error()));
    return ImportedFile{std::move(*imported), std::move(shared)};
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImportError::corrupt("out of memory"));
  }
}

std::expected<ImportedArtwork, ImportError> import_artwork_file(const std::filesystem::path& path,
                                                                std::optional<double> fallbackDpi) {
  auto file = import_artwork_file_with_bytes(path, fallbackDpi);
  if (!file) return std::unexpected(std::move(file.error()));
  // The explicit move is needed because a member of a local is not moved on return by itself. The
  // hold on the file's bytes ends here.
  return std::move(file->imported);
}

std::optional<std::uint32_t> raster_pixel_width(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto kind = file_kind_from_name(path);
  if (!kind || *kind == FileKind::Svg) return std::nullopt;
  // SVG has already returned, so the last branch can only be TIFF. The width comes from the
  // header, without decoding pixels.
  const RasterFormat format = *kind == FileKind::Png    ? RasterFormat::Png
                              : *kind == FileKind::Jpeg ? RasterFormat::Jpeg
                                                        : RasterFormat::Tiff;
  const auto size = raster_header_size(format, bytes);
  if (!size) return std::nullopt;
  return size->first;
}

}  // namespace tq::import
