/*
 * Turns PNG, JPEG and TIFF bytes into RGBA rasters, picking the decoder by the leading signature
 * bytes. For decode_raster_image the header comes first and its size goes through check_size, so
 * an oversized image is refused before its pixels are decoded; failures come back as a
 * DecodeFailure. The JPEG steps share one JpegDecoder, which holds libjpeg's state between them,
 * and libjpeg errors leave a step by longjmp and come out as a false return. Further entry points
 * test whether a JPEG is complete, convert a CMYK TIFF, or read just the dimensions.
 */
#include "core/raster_formats/raster_decode.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// The message codes (JWRN_*) the warning hook tells apart.
#include <jerror.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/image/decode_limits.hpp"
#include "core/image/page_buffer.hpp"
#include "core/raster_formats/decode_budget.hpp"
#include "core/raster_formats/memory_tiff.hpp"
#include "core/raster_formats/png_decode.hpp"
#include "core/raster_formats/raster_probe.hpp"

namespace tq::import {
namespace {

std::expected<image::RgbaImage, DecodeFailure> fail(std::string text) {
  return std::unexpected(DecodeFailure{.too_large = false, .text = std::move(text), .over_budget = false});
}

// Budget, then pixel limit, on the header's numbers.
std::optional<DecodeFailure> check_size(std::uint32_t w, std::uint32_t h, std::uint64_t native_bytes,
                                        std::uint64_t max_pixels) {
  // The budget comes first, so an image that breaks both limits is reported as over budget, not as
  // too large. Both comparisons let a value equal to the limit pass.
  if (native_bytes > image::kMaxDecodedImageBytes) {
    return DecodeFailure{
        .too_large = false, .text = over_budget_text(w, h, image::kMaxDecodedImageBytes), .over_budget = true};
  }
  // Widened before multiplying: 70000 x 70000 is 4.9 billion and would wrap in 32 bits. The text
  // stays empty here, so callers must look at the flag.
  if (std::uint64_t{w} * h > max_pixels) return DecodeFailure{.too_large = true, .text = {}, .over_budget = false};
  return std::nullopt;
}

// Calls f once per row, from several threads at once and in no fixed order, so f may write to its
// own row only. Ranges of 64 rows or fewer are not split further.
template <typename F>
void for_rows(std::uint32_t h, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h, 64), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) f(y);
  });
}

// ---- PNG ------------------------------------------------------------------------------------

std::expected<image::RgbaImage, DecodeFailure> decode_png_checked(std::span<const std::uint8_t> bytes,
                                                                  std::uint64_t max_pixels) {
  const auto header = png_header(bytes);
  if (!header) return fail(header.error());
  if (auto bad = check_size(header->width, header->height, header->decoded_bytes, max_pixels)) {
    return std::unexpected(std::move(*bad));
  }
  auto out = decode_png(bytes);
  if (!out) return fail(out.error());
  return std::move(*out);
}

// ---- JPEG -----------------------------------------------------------------------------------

constexpr const char* kJpegCutShortText = "the JPEG data ends before the image is complete (the file is cut short)";

// mgr must stay the first member: the hooks get a pointer to it from libjpeg and cast it back to
// the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, so control goes back to the setjmp of the step
// that is running. The text is formatted before the jump, while the error's parameters are still
// in the manager.
[[noreturn]] void jpeg_on_error(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
// Data that ends before the image does (the file cut short, even by its end marker alone, or a
// scan cut off by a marker) is an error: the decoder would fill the rest with grey. Its milder warnings about recoverable damage,
// such as extraneous bytes before a marker that cameras write, are not.
void jpeg_on_message(j_common_ptr c, int level) {
  // Negative levels are warnings, levels from 0 up are trace messages. Replacing the default hook
  // also means that nothing is printed.
  if (level >= 0 || (c->err->msg_code != JWRN_JPEG_EOF && c->err->msg_code != JWRN_HIT_MARKER)) return;
  auto* e = reinterpret_cast<JpegError*>(c->err);
  std::snprintf(e->message, sizeof e->message, "%s", kJpegCutShortText);
  std::longjmp(e->jump, 1);
}

// The steps that may jump back run in functions that hold no object with a destructor.
bool jpeg_start(jpeg_decompress_struct* c, JpegError* e, const std::uint8_t* data, std::size_t size) {
  // Every step sets the jump point anew, because the one set by an earlier step is dead once that
  // function has returned.
  if (setjmp(e->jump) != 0) return false;
  jpeg_create_decompress(c);
  // Has to follow jpeg_create_decompress, which sets up the memory manager behind c->mem.
  c->mem->max_memory_to_use = static_cast<long>(image::kMaxDecodedImageBytes);
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  jpeg_read_header(c, TRUE);
  return true;
}

// Runs between reading the header and starting the decompressor. libjpeg turns YCCK into CMYK but
// not CMYK into RGB, so both are asked for as CMYK and converted line by line later. Computing the
// output dimensions now lets the size be checked before anything is allocated for pixels.
bool jpeg_choose_output(jpeg_decompress_struct* c, JpegError* e) {
  if (setjmp(e->jump) != 0) return false;
  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(c);
  return true;
}

// Decodes every line; CMYK lines are converted into `rgba` through `line`.
bool jpeg_read_all(jpeg_decompress_struct* c, JpegError* e, std::uint8_t* rgba, std::uint8_t* line) {
  if (setjmp(e->jump) != 0) return false;
  jpeg_start_decompress(c);
  const std::size_t stride = std::size_t{c->output_width} * 4;
  const bool cmyk = c->out_color_space == JCS_CMYK;
  // Adobe's CMYK JPEGs store the samples inverted (0 = full ink).
  const bool inverted = c->saw_Adobe_marker != 0;
  while (c->output_scanline < c->output_height) {
    std::uint8_t* row = rgba + std::size_t{c->output_scanline} * stride;
    JSAMPROW target = cmyk ? line : row;
    // Leaving the loop early does not pass as success: jpeg_finish_decompress raises an error when
    // lines are still missing, and that ends in the false return above.
    if (jpeg_read_scanlines(c, &target, 1) != 1) break;
    if (!cmyk) continue;
    for (std::size_t x = 0; x < c->output_width; ++x) {
      const std::uint8_t* s = line + x * 4;
      // k and v are the light left by black and by one ink, 255 meaning no ink. Inverted samples
      // already are that value: s[ch] = 128 with s[3] = 128 gives 128 x 128 / 255 = 64.
      const unsigned k = inverted ? s[3] : 255u - s[3];
      for (int ch = 0; ch < 3; ++ch) {
        const unsigned v = inverted ? s[ch] : 255u - s[ch];
        row[x * 4 + ch] = static_cast<std::uint8_t>(v * k / 255);
      }
      row[x * 4 + 3] = 255;
    }
  }
  jpeg_finish_decompress(c);
  return true;
}

// The decompressor, destroyed on every path.
struct JpegDecoder {
  jpeg_decompress_struct c{};
  JpegError e{};
  bool created = false;
  JpegDecoder() {
    // jpeg_std_error fills in all the default hooks, so the two replacements must come after it.
    c.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = &jpeg_on_error;
    e.mgr.emit_message = &jpeg_on_message;
    e.message[0] = '\0';
  }
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&c);
  }
  // c.err points into this object's own e, so a copy would report its errors into the original.
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  std::string error() const { return e.message[0] ? std::string(e.message) : std::string("not a valid JPEG"); }
  bool start(std::span<const std::uint8_t> bytes) {
    created = true;  // jpeg_create_decompress runs first; destroying a half-made one is safe
    return jpeg_start(&c, &e, bytes.data(), bytes.size());
  }
};

std::expected<image::RgbaImage, DecodeFailure> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  JpegDecoder d;
  if (!d.start(bytes) || !jpeg_choose_output(&d.c, &d.e)) return fail(d.error());
  const std::uint32_t w = d.c.output_width, h = d.c.output_height;
  // Counts the file's own components, not the four output bytes: a 4000 x 3000 colour JPEG with 3
  // components counts as 36,000,000 bytes, while its raster takes 48,000,000.
  const std::uint64_t native = std::uint64_t{w} * h * static_cast<std::uint64_t>(d.c.num_components);
  if (auto bad = check_size(w, h, native, max_pixels)) return std::unexpected(std::move(*bad));
  image::RgbaImage out = image::blank_raster(w, h);
  // Allocated here rather than in jpeg_read_all, where a longjmp would skip its destructor. It
  // stays empty unless the output is CMYK, the one case that uses it.
  std::vector<std::uint8_t> line(d.c.out_color_space == JCS_CMYK ? std::size_t{w} * 4 : 0);
  if (!jpeg_read_all(&d.c, &d.e, out.pixels.data(), line.data())) return fail(d.error());
  return out;
}

// Decodes every line at an eighth of the size: the entropy-coded data is read to its end all the
// same, so a cut is found, with a few lines of memory.
bool jpeg_read_scaled(jpeg_decompress_struct* c, JpegError* e, std::vector<std::uint8_t>& line) {
  if (setjmp(e->jump) != 0) return false;
  // The scale must be set before jpeg_start_decompress, which fixes the output size: a width of
  // 4000 becomes 500, so three components need a line of 1500 bytes.
  c->scale_num = 1;
  c->scale_denom = 8;
  jpeg_start_decompress(c);
  line.resize(std::size_t{c->output_width} * static_cast<std::size_t>(c->output_components));
  // Taken after the resize, which may move the storage. Each line overwrites the one before, as
  // the pixels are not wanted.
  JSAMPROW target = line.data();
  while (c->output_scanline < c->output_height) {
    if (jpeg_read_scanlines(c, &target, 1) != 1) return false;
  }
  jpeg_finish_decompress(c);
  return true;
}

// ---- TIFF -----------------------------------------------------------------------------------

std::expected<image::RgbaImage, DecodeFailure> decode_tiff(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  image::MemoryTiff t(bytes);
  auto layout = image::open_tiff_layout(t);
  if (!layout) return fail(layout.error());
  const std::uint32_t w = layout->width, h = layout->height;
  // Bits are rounded up to whole bytes over the entire image: 10 x 3 pixels of one 1-bit sample
  // are 30 bits, so (30 + 7) / 8 = 4 bytes.
  const std::uint64_t native = (std::uint64_t{w} * h * layout->samples * layout->bits + 7) / 8;
  if (auto bad = check_size(w, h, native, max_pixels)) return std::unexpected(std::move(*bad));
  char message[1024] = "";
  if (TIFFRGBAImageOK(t.get(), message) == 0) return fail(message[0] ? std::string(message) : t.error("unsupported TIFF"));
  image::RgbaImage out = image::blank_raster(w, h);
  // The packed pixels hold R in the lowest byte: in memory, on this little-endian target, R, G, B, A.
  if (TIFFReadRGBAImageOriented(t.get(), w, h, reinterpret_cast<std::uint32_t*>(out.pixels.data()), ORIENTATION_TOPLEFT,
                                1) == 0) {
    return fail(t.error("cannot read TIFF image"));
  }
  std::uint16_t extra = 0;
  std::uint16_t* kinds = nullptr;
  if (TIFFGetField(t.get(), TIFFTAG_EXTRASAMPLES, &extra, &kinds) != 0 && extra > 0) {
    // The reader gives colour premultiplied by alpha whatever the file stores: undo it.
    for_rows(h, [&](std::uint32_t y) {
      std::uint8_t* p = out.row(y);
      for (std::uint32_t x = 0; x < w; ++x, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Fully transparent pixels carry no recoverable colour, and dividing by their alpha would
        // be a division by zero.
        if (a == 0) {
          p[0] = p[1] = p[2] = 0;
          continue;
        }
        // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap
        // covers a colour above its alpha, such as 200 at 100, which would give 510.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    });
  }
  return out;
}

bool is_png(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return b.size() >= 8 && std::memcmp(b.data(), kSig, 8) == 0;
}
bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }
// Accepts both byte orders, "II" little-endian and "MM" big-endian, each with the number 42.
// BigTIFF carries 43 and is not recognised.
bool is_tiff(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

}  // namespace

// Goes by the bytes alone; the three signatures differ in their first byte, so the order of the
// tests does not matter. Running out of memory becomes an ordinary failure instead of an
// exception.
std::expected<image::RgbaImage, DecodeFailure> decode_raster_image(std::span<const std::uint8_t> bytes,
                                                                   std::uint64_t max_pixels) {
  try {
    if (is_png(bytes)) return decode_png_checked(bytes, max_pixels);
    if (is_jpeg(bytes)) return decode_jpeg(bytes, max_pixels);
    if (is_tiff(bytes)) return decode_tiff(bytes, max_pixels);
    return fail("the image format could not be recognised");
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

// True when the header and every line decode without an error or a cut. No pixel limit applies,
// and the output colour space stays at libjpeg's default, since the samples are thrown away.
bool jpeg_decodes_whole(std::span<const std::uint8_t> bytes) {
  try {
    if (!is_jpeg(bytes)) return false;
    JpegDecoder d;
    std::vector<std::uint8_t> line;
    return d.start(bytes) && jpeg_read_scaled(&d.c, &d.e, line);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::optional<image::RgbaImage> cmyk_tiff_to_rgba(std::span<const std::uint8_t> bytes) {
  try {
    const auto cmyk = output::decode_cmyk_tiff(bytes, kMaxCmykTiffBytes);
    if (!cmyk) return std::nullopt;
    image::RgbaImage out = image::blank_raster(cmyk->width, cmyk->height);
    for_rows(cmyk->height, [&](std::uint32_t y) {
      const std::uint8_t* s = cmyk->pixels.data() + std::size_t{y} * cmyk->width * 4;
      std::uint8_t* d = out.row(y);
      for (std::uint32_t x = 0; x < cmyk->width; ++x, s += 4, d += 4) {
        // Here 0 means no ink, with no inverted variant as in JPEG. For samples 0, 255, 128 and
        // black 51, k is 204 and the pixel becomes 204, 0, 101, opaque.
        const unsigned k = 255u - s[3];
        d[0] = static_cast<std::uint8_t>((255u - s[0]) * k / 255);
        d[1] = static_cast<std::uint8_t>((255u - s[1]) * k / 255);
        d[2] = static_cast<std::uint8_t>((255u - s[2]) * k / 255);
        d[3] = 255;
      }
    });
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The bytes must carry the signature of the given format, otherwise there is no size. No limit is
// checked, and a JPEG cut short after its header still yields its dimensions.
std::optional<std::pair<std::uint32_t, std::uint32_t>> raster_header_size(RasterFormat format,
                                                                          std::span<const std::uint8_t> bytes) {
  switch (format) {
    case RasterFormat::Png: {
      if (!is_png(bytes)) return std::nullopt;
      auto header = png_header(bytes);
      if (!header) return std::nullopt;
      return std::pair{header->width, header->height};
    }
    case RasterFormat::Jpeg: {
      if (!is_jpeg(bytes)) return std::nullopt;
      JpegDecoder d;
      if (!d.start(bytes)) return std::nullopt;
      return std::pair{d.c.image_width, d.c.image_height};
    }
    case RasterFormat::Tiff: {
      if (!is_tiff(bytes)) return std::nullopt;
      return output::tiff_size(bytes);
    }
  }
  return std::nullopt;
}

}  // namespace tq::import
