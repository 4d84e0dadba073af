#pragma once
// The limits every decoder of outside images keeps, in one place: the sheet PDF's TIFF decoding
// and the artwork import share the same budgets.

#include <cstdint>

namespace tq::image {

/// The most a decoded image may take in memory (its samples as the codec produces them): 512 MiB.
/// Above it the decoder refuses the image.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 536'870'912;

/// The most bytes an artwork's file may hold (a raster, an SVG, a PDF a page is rendered from, a
/// hot-folder input): 768 MiB. A raster file the decoder can take is at most about the 512 MiB of
/// its samples (an uncompressed TIFF) and metadata; the rest is room for the PDFs of large prints
/// and SVG files with embedded images. A larger file is refused before a byte is read.
inline constexpr std::uint64_t kMaxArtworkFileBytes = std::uint64_t{768} << 20;

/// The most pixels an imported or rendered artwork raster may have.
inline constexpr std::uint64_t kMaxImportPixels = 250'000'000;

}  // namespace tq::image
