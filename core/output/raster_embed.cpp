#include "core/output/raster_embed.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tiffio.h>

#include "core/output/flate.hpp"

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

namespace {

pdf::Dict image_dict(std::uint32_t w, std::uint32_t h, std::string_view colour_space, std::string_view filter) {
  pdf::Dict d;
  d.set("Type", pdf::name("XObject"))
      .set("Subtype", pdf::name("Image"))
      .set("Width", w)
      .set("Height", h)
      .set("ColorSpace", pdf::name(colour_space))
      .set("BitsPerComponent", 8)
      .set("Filter", pdf::name(filter));
  return d;
}

std::expected<ImageXObject, PdfSourceError> embed_jpeg(pdf::Document& doc, const image::SharedBytes& bytes) {
  if (!bytes) return std::unexpected(PdfSourceError::bad_pdf("not a valid JPEG"));
  auto probe = probe_jpeg(*bytes);
  if (!probe) return std::unexpected(PdfSourceError::bad_pdf("not a valid JPEG"));
  const std::string_view cs = probe->components == 1 ? "DeviceGray" : probe->components == 4 ? "DeviceCMYK" : "DeviceRGB";
  pdf::Dict d = image_dict(probe->width, probe->height, cs, "DCTDecode");
  if (probe->components == 4 && probe->adobe) d.set("Decode", pdf::Array{1, 0, 1, 0, 1, 0, 1, 0});
  const pdf::Ref ref = doc.add(pdf::Stream{std::move(d), *bytes});
  return ImageXObject{ref, probe->width, probe->height};
}

// ---- TIFF -----------------------------------------------------------------------------------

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

std::expected<ImageXObject, PdfSourceError> embed_tiff(pdf::Document& doc, const image::SharedBytes& bytes) {
  if (!bytes) return std::unexpected(PdfSourceError::bad_pdf("cannot open TIFF"));
  MemoryTiff t(*bytes);
  auto layout = open_layout(t);
  if (!layout) return std::unexpected(PdfSourceError::bad_pdf(layout.error()));
  if (layout->photometric != PHOTOMETRIC_SEPARATED || layout->samples != 4 || layout->bits != 8)
    return std::unexpected(PdfSourceError::bad_pdf("unsupported TIFF color type: " + color_type(*layout)));
  auto cmyk = decode_cmyk8(t, *layout);
  if (!cmyk) return std::unexpected(PdfSourceError::bad_pdf(cmyk.error()));
  if (cmyk->size() != static_cast<std::size_t>(layout->width) * layout->height * 4)
    return std::unexpected(PdfSourceError::bad_pdf("truncated TIFF data"));
  const pdf::Ref ref =
      doc.add(pdf::Stream{image_dict(layout->width, layout->height, "DeviceCMYK", "FlateDecode"), flate_stream(*cmyk)});
  return ImageXObject{ref, layout->width, layout->height};
}

// ---- RGBA -----------------------------------------------------------------------------------

std::expected<ImageXObject, PdfSourceError> embed_rgba(pdf::Document& doc, const image::SharedRgba& raster) {
  const image::RgbaImage empty;
  const image::RgbaImage& img = raster ? *raster : empty;
  const std::uint32_t w = img.width, h = img.height;
  std::vector<std::uint8_t> rgb = split_rgb_plane(img);
  std::vector<std::uint8_t> alpha = split_alpha_plane(img);
  bleed_transparent_colour(rgb, alpha, w, h);
  const bool opaque = std::all_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a == 255; });
  std::vector<std::uint8_t> rgb_z, alpha_z;
  if (opaque) {
    rgb_z = flate_stream(rgb);
  } else {
    tbb::parallel_invoke([&] { rgb_z = flate_stream(rgb); }, [&] { alpha_z = flate_stream(alpha); });
  }
  pdf::Dict colour = image_dict(w, h, "DeviceRGB", "FlateDecode");
  if (!opaque) colour.set("SMask", doc.add(pdf::Stream{image_dict(w, h, "DeviceGray", "FlateDecode"), std::move(alpha_z)}));
  const pdf::Ref ref = doc.add(pdf::Stream{std::move(colour), std::move(rgb_z)});
  return ImageXObject{ref, w, h};
}

template <typename F>
void for_rows(std::uint32_t h, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h, 64), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) f(y);
  });
}

}  // namespace

std::vector<std::uint8_t> split_rgb_plane(const image::RgbaImage& img) {
  const std::size_t w = img.width;
  std::vector<std::uint8_t> out(w * img.height * 3);
  if (img.pixels.size() < w * img.height * 4) return out;
  for_rows(img.height, [&](std::uint32_t y) {
    const std::uint8_t* src = img.row(y);
    std::uint8_t* dst = out.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x) {
      dst[x * 3] = src[x * 4];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  });
  return out;
}

std::vector<std::uint8_t> split_alpha_plane(const image::RgbaImage& img) {
  const std::size_t w = img.width;
  std::vector<std::uint8_t> out(w * img.height, 0);
  if (img.pixels.size() < w * img.height * 4) return out;
  for_rows(img.height, [&](std::uint32_t y) {
    const std::uint8_t* src = img.row(y);
    std::uint8_t* dst = out.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) dst[x] = src[x * 4 + 3];
  });
  return out;
}

void bleed_transparent_colour(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> alpha, std::uint32_t w,
                              std::uint32_t h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (w == 0 || h == 0 || alpha.size() < n || rgb.size() < n * 3) return;
  std::vector<std::uint8_t> set(n);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += (set[i] = alpha[i] != 0);
  if (count == 0 || count == n) return;

  auto idx = [w](std::uint32_t x, std::uint32_t y) { return static_cast<std::size_t>(y) * w + x; };
  // Copies the colour of the first set candidate into pixel i; candidates outside the raster are
  // passed as none.
  auto take = [&](std::size_t i, std::initializer_list<std::optional<std::size_t>> candidates) {
    for (const auto& c : candidates) {
      if (c && set[*c]) {
        std::memcpy(&rgb[i * 3], &rgb[*c * 3], 3);
        set[i] = 1;
        return;
      }
    }
  };
  const auto none = std::optional<std::size_t>{};

  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = idx(x, y);
      if (set[i]) continue;
      if (y == 0) {
        if (x > 0) take(i, {idx(x - 1, 0)});
      } else if (x == 0) {
        take(i, {idx(0, y - 1), w > 1 ? std::optional(idx(1, y - 1)) : none});
      } else {
        take(i, {idx(x - 1, y), idx(x, y - 1), idx(x - 1, y - 1), x + 1 < w ? std::optional(idx(x + 1, y - 1)) : none});
      }
    }
  }
  for (std::uint32_t yy = h; yy-- > 0;) {
    for (std::uint32_t xx = w; xx-- > 0;) {
      const std::size_t i = idx(xx, yy);
      if (set[i]) continue;
      const bool has_right = xx + 1 < w;
      if (yy == h - 1) {
        if (has_right) take(i, {idx(xx + 1, yy)});
      } else {
        take(i, {has_right ? std::optional(idx(xx + 1, yy)) : none, idx(xx, yy + 1),
                 has_right ? std::optional(idx(xx + 1, yy + 1)) : none, xx > 0 ? std::optional(idx(xx - 1, yy + 1)) : none});
      }
    }
  }
}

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

std::expected<ImageXObject, PdfSourceError> raster_to_image_xobject(pdf::Document& doc, const ArtworkSource& source) {
  const std::uint32_t first_new = doc.next_number();
  try {
    return std::visit(
        [&](const auto& s) -> std::expected<ImageXObject, PdfSourceError> {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, JpegSource>) return embed_jpeg(doc, s.bytes);
          else if constexpr (std::is_same_v<S, TiffSource>) return embed_tiff(doc, s.bytes);
          else if constexpr (std::is_same_v<S, RgbaSource>) return embed_rgba(doc, s.raster);
          else return std::unexpected(PdfSourceError::bad_pdf("a PDF page is not a raster source"));
        },
        source);
  } catch (const std::bad_alloc&) {
    doc.truncate(first_new);
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  } catch (const std::exception& e) {
    doc.truncate(first_new);
    return std::unexpected(PdfSourceError::bad_pdf(e.what()));
  }
}

}  // namespace tq::output
