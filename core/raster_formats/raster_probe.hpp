#pragma once
// Reading raster sources without a full decoder: the frame header of a JPEG, and the first image
// of a TIFF (its size, its colour type, and 8-bit CMYK pixels). Knows the file formats only; nothing
// of PDF. The sheet PDF embeds with them, the artwork import tells CMYK files apart with them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/image/decode_limits.hpp"

namespace tq::output {

/// What the frame header of a JPEG says.
struct JpegProbe {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 0;
  bool adobe = false;  // an Adobe APP14 segment came before the frame header
  bool operator==(const JpegProbe&) const = default;
};

/// Walks the JPEG markers up to the first frame header; none when the data is not usable.
std::optional<JpegProbe> probe_jpeg(std::span<const std::uint8_t> bytes);

/// True when the bytes open as a TIFF whose first image is CMYK or CMYK with alpha, at any depth.
bool probe_tiff_color(std::span<const std::uint8_t> bytes);

/// The colour type of the first image of a TIFF as it is reported in errors ("RGB(8)",
/// "CMYKA(8)", "L(16)" ...), or the decoder's error text.
std::expected<std::string, std::string> tiff_color_type(std::span<const std::uint8_t> bytes);

/// An 8-bit CMYK image: C, M, Y, K per pixel, rows top to bottom.
struct CmykImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

/// The first image of a TIFF when it is 8-bit CMYK (4 samples), at most `max_bytes` decoded (the
/// decoding budget, 512 MiB, unless less is given); else the decoder's text, "unsupported TIFF
/// color type: {}", "TIFF image too large" or "truncated TIFF data".
std::expected<CmykImage, std::string> decode_cmyk_tiff(std::span<const std::uint8_t> bytes,
                                                       std::uint64_t max_bytes = image::kMaxDecodedImageBytes);

/// The pixel size of the first image of a TIFF, read from its header; none when it does not open.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tiff_size(std::span<const std::uint8_t> bytes);

}  // namespace tq::output
