#include "core/pdf/raster_decode.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <tiffio.h>

namespace tq::output {

// ---- JPEG -----------------------------------------------------------------------------------

std::optional<JpegProbe> probe_jpeg(std::span<const std::uint8_t> d) {
  const std::size_t len = d.size();
  if (len < 6 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  bool adobe = false;
  std::size_t i = 2;
  for (;;) {
    if (i + 1 >= len || d[i] != 0xFF) return std::nullopt;
    const std::uint8_t m = d[i + 1];
    if (m == 0xFF || (m >= 0xD0 && m <= 0xD9) || m == 0x01) {
      i += m == 0xFF ? 1 : 2;  // a fill byte, or a marker without a length
      if (!(i + 3 < len)) return std::nullopt;
      continue;
    }
    const std::size_t seg_len = static_cast<std::size_t>(d[i + 2]) << 8 | d[i + 3];
    if (seg_len < 2 || i + 2 + seg_len > len) return std::nullopt;
    const auto payload = d.subspan(i + 4, seg_len - 2);
    if (m == 0xEE) {
      if (payload.size() >= 5 && std::memcmp(payload.data(), "Adobe", 5) == 0) adobe = true;
    } else if (m == 0xDA) {
      return std::nullopt;  // a scan before any frame header
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (payload.size() < 6) return std::nullopt;
      JpegProbe p;
      p.height = static_cast<std::uint32_t>(payload[1]) << 8 | payload[2];
      p.width = static_cast<std::uint32_t>(payload[3]) << 8 | payload[4];
      p.components = payload[5];
      p.adobe = adobe;
      return p;
    }
    i += 2 + seg_len;
    if (!(i + 3 < len)) return std::nullopt;
  }
}

// ---- TIFF -----------------------------------------------------------------------------------

namespace {

// A TIFF read from memory, with the decoder's messages kept per handle (no global handlers).
class MemoryTiff {
 public:
  explicit MemoryTiff(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &MemoryTiff::on_error, this);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &MemoryTiff::on_warning, this);
    tif_ = TIFFClientOpenExt("TIFF", "rm", this, &read, &write, &seek, &close, &size, &map, &unmap, opts);
    TIFFOpenOptionsFree(opts);
  }
  ~MemoryTiff() {
    if (tif_) TIFFClose(tif_);
  }
  MemoryTiff(const MemoryTiff&) = delete;
  MemoryTiff& operator=(const MemoryTiff&) = delete;

  TIFF* get() const { return tif_; }
  std::string error(std::string_view fallback) const { return error_.empty() ? std::string(fallback) : error_; }

 private:
  static MemoryTiff& self(thandle_t h) { return *static_cast<MemoryTiff*>(h); }
  static tmsize_t read(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff& t = self(h);
    if (n <= 0 || t.pos_ >= t.bytes_.size()) return 0;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), t.bytes_.size() - t.pos_);
    std::memcpy(buf, t.bytes_.data() + t.pos_, k);
    t.pos_ += k;
    return static_cast<tmsize_t>(k);
  }
  static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    MemoryTiff& t = self(h);
    std::uint64_t base = whence == SEEK_CUR ? t.pos_ : whence == SEEK_END ? t.bytes_.size() : 0;
    t.pos_ = static_cast<std::size_t>(base + off);
    return t.pos_;
  }
  static int close(thandle_t) { return 0; }
  static toff_t size(thandle_t h) { return self(h).bytes_.size(); }
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
  static int on_error(TIFF*, void* user, const char* module, const char* fmt_text, va_list ap) {
    auto* t = static_cast<MemoryTiff*>(user);
    char msg[512];
    std::vsnprintf(msg, sizeof msg, fmt_text, ap);
    if (t->error_.empty()) t->error_ = module && *module ? fmt::format("{}: {}", module, msg) : std::string(msg);
    return 1;
  }
  static int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  TIFF* tif_ = nullptr;
  std::string error_;
};

struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = 0, samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG;
};

std::expected<TiffLayout, std::string> read_layout(const MemoryTiff& t) {
  TiffLayout l;
  TIFF* tif = t.get();
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
    return std::unexpected(t.error("TIFF has no image size"));
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
    return std::unexpected(t.error("TIFF has no photometric interpretation"));
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  return l;
}

// The colour-type name from photometric interpretation and sample count.
std::string color_name(const TiffLayout& l) {
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return l.samples >= 2 ? "LA" : "L";
    case PHOTOMETRIC_RGB: return l.samples >= 4 ? "RGBA" : "RGB";
    case PHOTOMETRIC_PALETTE: return "Palette";
    case PHOTOMETRIC_SEPARATED: return l.samples >= 5 ? "CMYKA" : l.samples == 4 ? "CMYK" : "Separated";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "Lab";
    default: return fmt::format("Photometric{}", l.photometric);
  }
}

std::string color_type(const TiffLayout& l) { return fmt::format("{}({})", color_name(l), l.bits); }

std::expected<TiffLayout, std::string> open_layout(const MemoryTiff& t) {
  if (!t.get()) return std::unexpected(t.error("cannot open TIFF"));
  return read_layout(t);
}

// The most a TIFF may decode to, as for the decoder of the artwork import: 512 MiB.
constexpr std::uint64_t kMaxDecodedTiffBytes = 536'870'912;

// Decodes an 8-bit, 4-sample image into C, M, Y, K per pixel, rows top to bottom.
std::expected<std::vector<std::uint8_t>, std::string> decode_cmyk8(const MemoryTiff& t, const TiffLayout& l) {
  TIFF* tif = t.get();
  const std::size_t w = l.width, h = l.height;
  // The size comes from an untrusted header: it must stay within the budget, and the buffer grows
  // only as rows are actually decoded.
  if (std::uint64_t{l.width} * l.height * 4 > kMaxDecodedTiffBytes) {
    return std::unexpected(std::string("TIFF image too large"));
  }
  std::vector<std::uint8_t> out;
  if (TIFFIsTiled(tif)) {
    if (l.planar != PLANARCONFIG_CONTIG) return std::unexpected(std::string("unsupported TIFF layout: tiled planes"));
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return std::unexpected(t.error("bad TIFF tile size"));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    if (tile.size() < static_cast<std::size_t>(tw) * th * 4) return std::unexpected(t.error("bad TIFF tile size"));
    for (std::uint32_t ty = 0; ty < l.height; ty += th) {
      out.resize(std::min<std::size_t>(static_cast<std::size_t>(ty) + th, h) * w * 4);
      for (std::uint32_t tx = 0; tx < l.width; tx += tw) {
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return std::unexpected(t.error("cannot read TIFF tile"));
        const std::size_t cols = std::min<std::size_t>(tw, w - tx);
        for (std::size_t r = 0; r < th && ty + r < h; ++r)
          std::memcpy(out.data() + ((ty + r) * w + tx) * 4, tile.data() + r * tw * 4, cols * 4);
      }
    }
    return out;
  }
  if (l.planar == PLANARCONFIG_CONTIG) {
    if (static_cast<std::size_t>(TIFFScanlineSize(tif)) < w * 4) return std::unexpected(std::string("truncated TIFF data"));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (std::uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return std::unexpected(t.error("cannot read TIFF scanline"));
      if (y == 0) out.reserve(w * h * 4);  // the data holds at least a row: reserve the whole image
      out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(w * 4));
    }
    return out;
  }
  std::vector<std::uint8_t> line(std::max<std::size_t>(static_cast<std::size_t>(TIFFScanlineSize(tif)), w));
  // Separate planes: the first plane's rows are checked as they come before the whole buffer is
  // touched.
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return std::unexpected(t.error("cannot read TIFF scanline"));
    out.resize(out.size() + w * 4);
    std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::size_t x = 0; x < w; ++x) row[x * 4] = line[x];
  }
  for (std::uint16_t s = 1; s < 4; ++s) {
    for (std::uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, s) < 0) return std::unexpected(t.error("cannot read TIFF scanline"));
      std::uint8_t* row = out.data() + y * w * 4;
      for (std::size_t x = 0; x < w; ++x) row[x * 4 + s] = line[x];
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> tiff_color_type(std::span<const std::uint8_t> bytes) {
  try {
    MemoryTiff t(bytes);
    auto layout = open_layout(t);
    if (!layout) return std::unexpected(layout.error());
    return color_type(*layout);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool probe_tiff_color(std::span<const std::uint8_t> bytes) {
  try {
    MemoryTiff t(bytes);
    auto layout = open_layout(t);
    if (!layout) return false;
    const std::string name = color_name(*layout);
    return name == "CMYK" || name == "CMYKA";
  } catch (const std::exception&) {
    return false;
  }
}

std::expected<CmykImage, std::string> decode_cmyk_tiff(std::span<const std::uint8_t> bytes) {
  MemoryTiff t(bytes);
  auto layout = open_layout(t);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (layout->photometric != PHOTOMETRIC_SEPARATED || layout->samples != 4 || layout->bits != 8)
    return std::unexpected("unsupported TIFF color type: " + color_type(*layout));
  auto cmyk = decode_cmyk8(t, *layout);
  if (!cmyk) return std::unexpected(std::move(cmyk.error()));
  if (cmyk->size() != static_cast<std::size_t>(layout->width) * layout->height * 4)
    return std::unexpected(std::string("truncated TIFF data"));
  return CmykImage{layout->width, layout->height, std::move(*cmyk)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> tiff_size(std::span<const std::uint8_t> bytes) {
  MemoryTiff tiff(bytes);
  auto layout = open_layout(tiff);
  if (!layout) return std::nullopt;
  return std::pair{layout->width, layout->height};
}

}  // namespace tq::output
