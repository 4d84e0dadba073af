/*
 * Reads the layout of a TIFF held in memory and unpacks CMYK samples into one interleaved buffer.
 * A MemoryTiff is opened first, open_tiff_layout then checks the handle and reads the tags, and
 * that layout goes with the same handle into decode_tiff_cmyk8. The decoder has one path each for
 * tiles, interleaved rows and separate planes. Failures come back as text, where libtiff reported
 * one with its own first message in place of the fallback.
 */
#include "core/raster_formats/memory_tiff.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace tq::image {

int MemoryTiff::on_error(TIFF*, void* user, const char* module, const char* fmt_text, va_list ap) {
  auto* t = static_cast<MemoryTiff*>(user);
  // A longer message is cut to fit; vsnprintf still ends it with a zero.
  char msg[512];
  std::vsnprintf(msg, sizeof msg, fmt_text, ap);
  // Only the first message is kept, as later ones are often consequences of it.
  if (t->error_.empty()) t->error_ = module && *module ? fmt::format("{}: {}", module, msg) : std::string(msg);
  // A nonzero result tells libtiff not to call the global handlers as well.
  return 1;
}

namespace {

std::expected<TiffLayout, std::string> read_layout(const MemoryTiff& t) {
  TiffLayout l;
  TIFF* tif = t.get();
  // TIFFGetField writes through untyped variadic pointers, so the field types in TiffLayout must
  // match the tags: 32 bits for the two sizes, 16 bits for the others.
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
    return std::unexpected(t.error("TIFF has no image size"));
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
    return std::unexpected(t.error("TIFF has no photometric interpretation"));
  // These three tags may be absent; libtiff then supplies the default of the TIFF standard. Size
  // and photometric have no such fallback here and are required.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  return l;
}

}  // namespace

std::string tiff_color_name(const TiffLayout& l) {
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return l.samples >= 2 ? "LA" : "L";
    case PHOTOMETRIC_RGB: return l.samples >= 4 ? "RGBA" : "RGB";
    case PHOTOMETRIC_PALETTE: return "Palette";
    // A fifth sample is named as alpha. Fewer than 4 inks, or 3 samples for example, give
    // "Separated".
    case PHOTOMETRIC_SEPARATED: return l.samples >= 5 ? "CMYKA" : l.samples == 4 ? "CMYK" : "Separated";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "Lab";
    default: return fmt::format("Photometric{}", l.photometric);
  }
}

std::string tiff_color_type_name(const TiffLayout& l) { return fmt::format("{}({})", tiff_color_name(l), l.bits); }

std::expected<TiffLayout, std::string> open_tiff_layout(const MemoryTiff& t) {
  // A failed open leaves a null handle, which must not reach the tag calls.
  if (!t.get()) return std::unexpected(t.error("cannot open TIFF"));
  return read_layout(t);
}

// Decodes an 8-bit, 4-sample image into C, M, Y, K per pixel, rows top to bottom.
std::expected<std::vector<std::uint8_t>, std::string> decode_tiff_cmyk8(const MemoryTiff& t, const TiffLayout& l, std::uint64_t max_bytes) {
  // The bit depth and sample count are not checked here: the caller must have seen 8 and 4 in the
  // layout.
  TIFF* tif = t.get();
  const std::size_t w = l.width, h = l.height;
  // The size comes from an untrusted header: it must stay within the budget, and the buffer grows
  // only as rows are actually decoded.
  if (std::uint64_t{l.width} * l.height * 4 > max_bytes) {
    return std::unexpected(std::string("TIFF image too large"));
  }
  std::vector<std::uint8_t> out;
  if (TIFFIsTiled(tif)) {
    // The tile copy below expects C, M, Y, K side by side in each pixel.
    if (l.planar != PLANARCONFIG_CONTIG) return std::unexpected(std::string("unsupported TIFF layout: tiled planes"));
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return std::unexpected(t.error("bad TIFF tile size"));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    // Guarantees that the row copies below stay inside the tile buffer.
    if (tile.size() < static_cast<std::size_t>(tw) * th * 4) return std::unexpected(t.error("bad TIFF tile size"));
    for (std::uint32_t ty = 0; ty < l.height; ty += th) {
      // Grows by one row of tiles, cut at the image height: 1000 rows in tiles of 256 give 256,
      // 512, 768, then 1000.
      out.resize(std::min<std::size_t>(static_cast<std::size_t>(ty) + th, h) * w * 4);
      for (std::uint32_t tx = 0; tx < l.width; tx += tw) {
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return std::unexpected(t.error("cannot read TIFF tile"));
        // Tiles at the right and bottom edges are stored at full size with padding. At width 1000
        // and tile width 256 the last tile starts at 768 and gives 232 columns.
        const std::size_t cols = std::min<std::size_t>(tw, w - tx);
        for (std::size_t r = 0; r < th && ty + r < h; ++r)
          std::memcpy(out.data() + ((ty + r) * w + tx) * 4, tile.data() + r * tw * 4, cols * 4);
      }
    }
    return out;
  }
  if (l.planar == PLANARCONFIG_CONTIG) {
    // Without this check the insert below could read past the end of line.
    if (static_cast<std::size_t>(TIFFScanlineSize(tif)) < w * 4) return std::unexpected(std::string("truncated TIFF data"));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (std::uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return std::unexpected(t.error("cannot read TIFF scanline"));
      if (y == 0) out.reserve(w * h * 4);  // the data holds at least a row: reserve the whole image
      out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(w * 4));
    }
    return out;
  }
  // One row of one plane holds a byte per pixel; at least w bytes keep line[x] in range whatever
  // size libtiff states.
  std::vector<std::uint8_t> line(std::max<std::size_t>(static_cast<std::size_t>(TIFFScanlineSize(tif)), w));
  // Separate planes: the first plane's rows are checked as they come before the whole buffer is
  // touched.
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return std::unexpected(t.error("cannot read TIFF scanline"));
    out.resize(out.size() + w * 4);
    // Taken after the resize, which may have moved the buffer. The other three samples of each
    // pixel are 0 until their planes are read.
    std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::size_t x = 0; x < w; ++x) row[x * 4] = line[x];
  }
  // The buffer has its full size by now, so the remaining planes only fill gaps: sample 2 of pixel
  // 5 in a row goes to byte 22.
  for (std::uint16_t s = 1; s < 4; ++s) {
    for (std::uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, s) < 0) return std::unexpected(t.error("cannot read TIFF scanline"));
      std::uint8_t* row = out.data() + y * w * 4;
      for (std::size_t x = 0; x < w; ++x) row[x * 4 + s] = line[x];
    }
  }
  return out;
}

}  // namespace tq::image
