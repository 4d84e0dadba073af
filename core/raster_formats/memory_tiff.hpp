#pragma once
// TIFF files read from memory with libtiff: the handle (the decoder's messages kept per handle, no
// global handlers), the layout of the first image, its colour-type name and the plain decoder of
// 8-bit CMYK images. The TIFF side of this module's probes (raster_probe.hpp) and decoders
// (raster_decode.hpp); nothing outside the module includes it.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tiffio.h>

namespace tq::image {

/// A TIFF read from memory; the first error message of the decoder is kept per handle.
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
  static int on_error(TIFF*, void* user, const char* module, const char* fmt_text, va_list ap);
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

/// The layout of the handle's first image; the decoder's text when it has none.
std::expected<TiffLayout, std::string> open_tiff_layout(const MemoryTiff& t);
/// "L", "LA", "RGB", "RGBA", "Palette", "CMYK", "CMYKA", "Separated", "YCbCr", "Lab" or
/// "Photometric{n}".
std::string tiff_color_name(const TiffLayout& l);
/// The colour-type name with the sample depth, as errors report it: "RGB(8)", "CMYKA(8)", "L(16)".
std::string tiff_color_type_name(const TiffLayout& l);
/// The C, M, Y, K samples of an 8-bit, 4-sample image, rows top to bottom; refuses an image whose
/// samples would take more than `max_bytes`.
std::expected<std::vector<std::uint8_t>, std::string> decode_tiff_cmyk8(const MemoryTiff& t, const TiffLayout& l,
                                                                        std::uint64_t max_bytes);

}  // namespace tq::image
