#pragma once
// PNG writing: chunks with their CRC, the resolution and colour-space chunks, the single-threaded
// encoder of the previews and the multi-threaded encoder of large rasters (work chunks filtered and
// compressed in parallel on the shared thread pool, joined into one zlib stream). Knows pixels and
// PNG bytes only, nothing of sheets or of where the files go.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/rgba_image.hpp"

namespace tq::output {

/// Pixels per metre of a resolution: dpi / 25.4 x 1000, rounded half away from zero, saturating.
std::uint32_t png_pixels_per_metre(std::uint32_t dpi);

/// One chunk: big-endian data length, the 4-byte type, the data, the CRC-32 of type and data.
std::vector<std::uint8_t> png_chunk(std::string_view type, std::span<const std::uint8_t> data);
/// "pHYs": pixels per metre in x and y, unit metre.
std::vector<std::uint8_t> png_phys_chunk(std::uint32_t dpi);
/// "sRGB" (perceptual) followed by "gAMA" 45455.
std::vector<std::uint8_t> png_srgb_gama_chunks();

/// RGBA PNG (8-bit, colour type 6) with IHDR, pHYs, image data, IEND, single-threaded; without a
/// resolution (`dpi` none) the pHYs chunk is left out. `compression` 0: the default level, 1: the
/// fast level. Refuses an empty raster or one whose byte length is not width x height x 4.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const image::RgbaImage& raster,
                                                                 std::optional<std::uint32_t> dpi,
                                                                 std::uint8_t compression);

/// The encoder of `encode_png` with its working buffers kept from one image to the next, for many
/// small images in a row (thumbnails): the same bytes, without allocating and clearing them anew
/// for every image. One per thread.
class PngEncoder {
 public:
  PngEncoder();
  ~PngEncoder();
  PngEncoder(PngEncoder&&) noexcept;
  PngEncoder& operator=(PngEncoder&&) noexcept;

  /// The PNG `encode_png` makes of the raster, valid until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const image::RgbaImage& raster,
                                                                   std::optional<std::uint32_t> dpi,
                                                                   std::uint8_t compression);
  /// The PNG of the last call, handed over (the next call makes its buffer anew).
  std::vector<std::uint8_t> take();

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

/// Work-chunk size of the multi-threaded encoder (filtered bytes per chunk, in whole rows).
inline constexpr std::size_t kPngWorkChunkBytes = 256u << 10;

/// PNG of 8-bit RGBA (4 bytes a pixel) or greyscale (1 byte, colour type 0) pixels, rows from the
/// top, encoded in parallel work chunks; then pHYs and, for colour, sRGB and gAMA are inserted
/// directly after IHDR. A width or height of 0, or a pixel buffer of the wrong size, is refused.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_parallel(std::span<const std::uint8_t> pixels,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          bool greyscale, std::uint32_t dpi);

}  // namespace tq::output
