#pragma once
// Small TIFF files written with libtiff, for the tests and the fuzz seeds of the TIFF reader.

#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tq::testing {

struct TiffLayout {
  std::uint16_t photometric = PHOTOMETRIC_SEPARATED;
  std::uint16_t samples = 4;
  std::uint16_t bits = 8;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t compression = COMPRESSION_LZW;
  bool tiled = false;       // one 16 × 16 tile, else strips of 2 rows
  bool extraAlpha = false;  // the last sample marked as unassociated alpha
  float dpi = 0;            // above 0: XResolution and YResolution per inch
};

/// The bytes of a TIFF of that layout, one image, planes interleaved; byte i of row y (of the tile,
/// with y 0, when tiled) is `sample(y, i)`. Empty when libtiff cannot write it.
inline std::vector<std::uint8_t> tiff_bytes(const TiffLayout& layout,
                                            const std::function<std::uint8_t(std::uint32_t, std::size_t)>& sample) {
  static std::atomic<unsigned> count{0};
  const auto path = std::filesystem::temp_directory_path() /
                    ("tq-tiff-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.extraAlpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (layout.dpi > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, layout.dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, layout.dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (layout.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = sample(0, i);
    TIFFWriteTile(t, tile.data(), 0, 0, 0, 0);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(layout.width) * layout.samples * layout.bits / 8);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = sample(y, i);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
  }
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return out;
}

}  // namespace tq::testing
