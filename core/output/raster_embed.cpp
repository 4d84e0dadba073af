/*
 * Turns JPEG, CMYK TIFF and RGBA sources into PDF image objects. Preparation works without the
 * document: JPEG bytes pass through as they are, TIFF samples are decoded and deflated, and RGBA
 * is split into a colour plane and, when some pixel is not opaque, a soft mask. Adding the result
 * to the document is a separate, later step that links the mask to its image. For RGBA with
 * transparency, colour is first spread from visible into fully transparent pixels, in two sweeps
 * over a plane of 0/1 flags. Exceptions during preparation come back as error values.
 */
#include "core/output/raster_embed.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tiffio.h>

#include "core/image/decode_limits.hpp"
#include "core/image/memory_tiff.hpp"
#include "core/image/page_buffer.hpp"
#include "core/output/flate.hpp"

namespace tq::output {

// ---- JPEG -----------------------------------------------------------------------------------

std::optional<JpegProbe> probe_jpeg(std::span<const std::uint8_t> d) {
  const std::size_t len = d.size();
  // With at least 6 bytes and i starting at 2, d[i + 3] is in range on the first round; every
  // later step of i repeats that test, so the two length bytes can be read unchecked.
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
    // The length counts its own two bytes but not the marker: a value of 16 means 14 payload
    // bytes, and the next marker sits at i + 18.
    const std::size_t seg_len = static_cast<std::size_t>(d[i + 2]) << 8 | d[i + 3];
    if (seg_len < 2 || i + 2 + seg_len > len) return std::nullopt;
    const auto payload = d.subspan(i + 4, seg_len - 2);
    // The flag has to be known before the frame header, because the probe returns there; an Adobe
    // segment further on is not seen.
    if (m == 0xEE) {
      if (payload.size() >= 5 && std::memcmp(payload.data(), "Adobe", 5) == 0) adobe = true;
    } else if (m == 0xDA) {
      return std::nullopt;  // a scan before any frame header
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // Payload layout is precision, height, width, component count. Bytes 08 01 90 02 58 03 give
      // height 400, width 600 and 3 components. C4, C8 and CC lie in the same marker range but are
      // not frame headers.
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

std::expected<PreparedImage, PdfSourceError> prepare_jpeg(const image::SharedBytes& bytes) {
  if (!bytes) return std::unexpected(PdfSourceError::bad_pdf("not a valid JPEG"));
  auto probe = probe_jpeg(*bytes);
  if (!probe) return std::unexpected(PdfSourceError::bad_pdf("not a valid JPEG"));
  // Any count other than 1 or 4 is declared as RGB.
  const std::string_view cs = probe->components == 1 ? "DeviceGray" : probe->components == 4 ? "DeviceCMYK" : "DeviceRGB";
  pdf::Dict d = image_dict(probe->width, probe->height, cs, "DCTDecode");
  // Adobe CMYK JPEGs store inverted ink values. The Decode array flips each channel back, so
  // sample 255 reads as 0 ink and sample 0 as full ink, without touching the compressed data.
  if (probe->components == 4 && probe->adobe) d.set("Decode", pdf::Array{1, 0, 1, 0, 1, 0, 1, 0});
  return PreparedImage{pdf::Stream{std::move(d), *bytes}, std::nullopt, probe->width, probe->height};
}

// ---- TIFF -----------------------------------------------------------------------------------

using image::MemoryTiff;

// The stream data of the bytes: its compressed pieces kept apart, or joined.
void set_flate_data(pdf::Stream& stream, std::span<const std::uint8_t> bytes, bool in_pieces) {
  if (!in_pieces) {
    stream.data = flate_stream(bytes);
    return;
  }
  auto pieces = std::make_shared<FlatePieces>(flate_pieces(bytes));
  auto stored = std::make_shared<pdf::StreamPieces>();
  // The spans are read before `pieces` is moved away; the owner then travels with them, keeping
  // the compressed bytes alive as long as the stream holds its pieces.
  stored->spans = pieces->spans();
  stored->owner = std::move(pieces);
  stream.pieces = std::move(stored);
}

std::expected<PreparedImage, PdfSourceError> prepare_tiff(const image::SharedBytes& bytes, bool in_pieces) {
  if (!bytes) return std::unexpected(PdfSourceError::bad_pdf("cannot open TIFF"));
  MemoryTiff t(*bytes);
  auto layout = image::open_tiff_layout(t);
  if (!layout) return std::unexpected(PdfSourceError::bad_pdf(layout.error()));
  // Only 8-bit, four-channel CMYK goes on, since the image dictionary below declares DeviceCMYK
  // with 8 bits per component; everything else is refused with its colour type in the message.
  if (layout->photometric != PHOTOMETRIC_SEPARATED || layout->samples != 4 || layout->bits != 8)
    return std::unexpected(PdfSourceError::bad_pdf("unsupported TIFF color type: " + image::tiff_color_type_name(*layout)));
  auto cmyk = image::decode_tiff_cmyk8(t, *layout, image::kMaxDecodedImageBytes);
  if (!cmyk) return std::unexpected(PdfSourceError::bad_pdf(cmyk.error()));
  // The PDF image must hold exactly four bytes per pixel: 600 x 400 needs 960,000. The cast comes
  // first so the product is computed in size_t.
  if (cmyk->size() != static_cast<std::size_t>(layout->width) * layout->height * 4)
    return std::unexpected(PdfSourceError::bad_pdf("truncated TIFF data"));
  PreparedImage out{pdf::Stream{image_dict(layout->width, layout->height, "DeviceCMYK", "FlateDecode")},
                    std::nullopt, layout->width, layout->height};
  set_flate_data(out.image, *cmyk, in_pieces);
  return out;
}

// ---- RGBA -----------------------------------------------------------------------------------

bool split_planes(const image::RgbaImage& img, std::span<std::uint8_t> rgb, std::span<std::uint8_t> alpha);
// Declared ahead for prepare_rgba; the definitions stand in reopened unnamed namespaces below,
// which are the same namespace within this source file.
void flags_from_alpha(std::span<std::uint8_t> flags);
void bleed_with_flags(std::span<std::uint8_t> rgb, std::span<std::uint8_t> set, std::uint32_t w, std::uint32_t h);

PreparedImage prepare_rgba(const image::SharedRgba& raster, bool in_pieces) {
  const image::RgbaImage empty;
  const image::RgbaImage& img = raster ? *raster : empty;
  const std::uint32_t w = img.width, h = img.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // The planes live in pages of their own, given back as soon as they are done with.
  image::PageBuffer rgb(n * 3);
  image::PageBuffer alpha(n);
  const bool opaque = img.pixels.size() >= n * 4 ? split_planes(img, rgb.span(), alpha.span()) : n == 0;
  PreparedImage out{pdf::Stream{image_dict(w, h, "DeviceRGB", "FlateDecode")}, std::nullopt, w, h};
  if (!opaque) {
    // The mask first; its plane then serves as the fill's flags (alpha not 0).
    out.mask = pdf::Stream{image_dict(w, h, "DeviceGray", "FlateDecode")};
    set_flate_data(*out.mask, alpha.span(), in_pieces);
    // Overwrites the alpha values with 0 or 1 in place, so the mask has to be compressed by now.
    // Swapping these steps would turn an alpha of 128 into 1 in the mask.
    flags_from_alpha(alpha.span());
    bleed_with_flags(rgb.span(), alpha.span(), w, h);
    alpha = image::PageBuffer();
  }
  set_flate_data(out.image, rgb.span(), in_pieces);
  return out;
}

// Calls f(y) once for each row, in blocks with a grain of 64 rows that may run on different
// threads. The callable must therefore write only to data of its own row, or use atomics.
template <typename F>
void for_rows(std::uint32_t h, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h, 64), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) f(y);
  });
}

}  // namespace

namespace {

// Both planes in one pass over the raster, in parallel over rows; true when every alpha is 255.
bool split_planes(const image::RgbaImage& img, std::span<std::uint8_t> rgb, std::span<std::uint8_t> alpha) {
  const std::size_t w = img.width;
  std::atomic<bool> opaque{true};
  for_rows(img.height, [&](std::uint32_t y) {
    const std::uint8_t* src = img.row(y);
    std::uint8_t* c = rgb.data() + y * w * 3;
    std::uint8_t* a = alpha.data() + y * w;
    // ANDing keeps 255 only while each alpha in the row is 255; a single 128 leaves 128. The
    // shared flag is then touched at most once per row.
    std::uint8_t all = 255;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t px;
      std::memcpy(&px, src + x * 4, 4);
      // Four bytes written, the fourth overwritten by the next pixel; the last pixel of a row
      // writes three.
      if (x + 1 < w) std::memcpy(c + x * 3, &px, 4);
      else std::memcpy(c + x * 3, &px, 3);
      a[x] = src[x * 4 + 3];
      all &= a[x];
    }
    // Relaxed order is enough: the flag only ever goes from true to false, and parallel_for has
    // finished all rows before it is read.
    if (all != 255) opaque.store(false, std::memory_order_relaxed);
  });
  return opaque.load();
}

// Any alpha above 0 counts as set, so even a nearly invisible pixel keeps its own colour and can
// pass it on.
void flags_from_alpha(std::span<std::uint8_t> flags) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, flags.size(), 1u << 20), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) flags[i] = flags[i] != 0;
  });
}

}  // namespace

// Gives the colours as stored, with no fill of transparent pixels. The alpha plane is scratch that
// split_planes needs; a raster with too few pixel bytes yields zeros.
std::vector<std::uint8_t> split_rgb_plane(const image::RgbaImage& img) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::vector<std::uint8_t> out(n * 3);
  if (img.pixels.size() >= n * 4) {
    image::PageBuffer alpha(n);
    split_planes(img, out, alpha.span());
  }
  return out;
}

std::vector<std::uint8_t> split_alpha_plane(const image::RgbaImage& img) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::vector<std::uint8_t> out(n, 0);
  if (img.pixels.size() >= n * 4) {
    for_rows(img.height, [&](std::uint32_t y) {
      const std::uint8_t* src = img.row(y);
      std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * img.width;
      for (std::size_t x = 0; x < img.width; ++x) dst[x] = src[x * 4 + 3];
    });
  }
  return out;
}

namespace {

// Eight flags of 1 read as one word; all bytes are equal, so byte order does not matter.
constexpr std::uint64_t kAllSet = 0x0101010101010101ull;

// The next unset flag at or after `x` in a row of `w` flags (0 or 1), or `w`.
std::size_t next_unset(const std::uint8_t* flags, std::size_t x, std::size_t w) {
  const void* hit = x < w ? std::memchr(flags + x, 0, w - x) : nullptr;
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - flags) : w;
}

// The last unset flag before `end` in a row, or `w` when there is none.
std::size_t prev_unset(const std::uint8_t* flags, std::size_t end, std::size_t w) {
  // Skips eight set flags at a time, then finds the exact one bytewise. With end 20 and only flag
  // 5 unset, flags 12 to 19 are skipped, the word over 4 to 11 stops the loop, and the scan from
  // 11 down returns 5.
  while (end >= 8) {
    std::uint64_t word;
    std::memcpy(&word, flags + end - 8, 8);
    if (word != kAllSet) break;
    end -= 8;
  }
  while (end > 0) {
    if (flags[--end] == 0) return end;
  }
  return w;
}

}  // namespace

void bleed_transparent_colour(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> alpha, std::uint32_t w,
                              std::uint32_t h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (w == 0 || h == 0 || alpha.size() < n || rgb.size() < n * 3) return;
  // The fill consumes its flags, so it works on a copy and the caller's alpha stays unchanged.
  image::PageBuffer set(n);
  std::copy_n(alpha.begin(), n, set.data());
  flags_from_alpha(set.span());
  bleed_with_flags(rgb, set.span(), w, h);
}

namespace {

// The fill, with `set` holding 1 for every pixel whose alpha is not 0 and 0 elsewhere; `set` is
// used up.
void bleed_with_flags(std::span<std::uint8_t> rgb, std::span<std::uint8_t> set, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (w == 0 || h == 0 || set.size() < n || rgb.size() < n * 3) return;
  const std::size_t count = static_cast<std::size_t>(std::count(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(n), 1));
  // With no set pixel there is no colour to spread, and with all set there is nothing to fill.
  // Counting the value 1 relies on the flags being exactly 0 or 1.
  if (count == 0 || count == n) return;

  const std::size_t cols = w;
  std::uint8_t* colour = rgb.data();
  // Pixel i takes the colour of pixel c and counts as set from then on.
  auto take = [&](std::size_t i, std::size_t c) {
    std::memcpy(colour + i * 3, colour + c * 3, 3);
    set[i] = 1;
  };
  // Pixels [i, i + count_run) all take the colour of pixel c: what a run of unset pixels does when each
  // takes its left (or, going backwards, its right) neighbour first.
  auto take_run = [&](std::size_t i, std::size_t count_run, std::size_t c) {
    // Pixel c lies next to the run, never inside it, so its colour is not overwritten while being
    // copied.
    std::uint8_t* dst = colour + i * 3;
    const std::uint8_t* src = colour + c * 3;
    for (std::size_t k = 0; k < count_run; ++k) std::memcpy(dst + k * 3, src, 3);
    std::memset(set.data() + i, 1, count_run);
  };

  // Forward: rows top to bottom, each left to right; only unset pixels are visited. Left is every
  // pixel's first choice, so once a pixel of a run of unset pixels is set the rest of the run
  // follows it.
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* row = set.data() + y * cols;
    const std::uint8_t* up = y > 0 ? row - cols : nullptr;
    const std::size_t base = y * cols;
    for (std::size_t x = next_unset(row, 0, cols); x < cols;) {
      const std::size_t i = base + x;
      // In a single row with flags 0 0 1 0 0, pixels 0 and 1 find no source and stay unset, then
      // pixels 3 and 4 form a run that takes the colour of pixel 2. The backward sweep later fills
      // 1 and 0 from pixel 2.
      if (x > 0 && row[x - 1]) {
        std::size_t end = x + 1;
        while (end < cols && row[end] == 0) ++end;
        take_run(i, end - x, i - 1);
        x = next_unset(row, end, cols);
        continue;
      }
      // No set pixel on the left, so the row above is tried: straight up, then up-left, then
      // up-right. Column 0 has no up-left neighbour and is handled apart, as reading up[x - 1]
      // there would leave the row.
      if (up != nullptr) {
        if (x == 0) {
          if (up[0]) take(i, i - cols);
          else if (cols > 1 && up[1]) take(i, i - cols + 1);
        } else if (up[x]) {
          take(i, i - cols);
        } else if (up[x - 1]) {
          take(i, i - cols - 1);
        } else if (x + 1 < cols && up[x + 1]) {
          take(i, i - cols + 1);
        }
      }
      x = next_unset(row, x + 1, cols);
    }
  }
  // Backward: rows bottom to top, each right to left, with the right neighbour first.
  for (std::size_t y = h; y-- > 0;) {
    std::uint8_t* row = set.data() + y * cols;
    const std::uint8_t* down = y + 1 < h ? row + cols : nullptr;
    const std::size_t base = y * cols;
    for (std::size_t x = prev_unset(row, cols, cols); x < cols;) {
      const std::size_t i = base + x;
      if (x + 1 < cols && row[x + 1]) {
        // Extends the run to the left as far as pixels are unset; the run covers start to x
        // inclusive, hence the length x + 1 - start.
        std::size_t start = x;
        while (start > 0 && row[start - 1] == 0) --start;
        take_run(base + start, x + 1 - start, i + 1);
        x = prev_unset(row, start, cols);
        continue;
      }
      if (down != nullptr) {
        if (down[x]) take(i, i + cols);
        else if (x + 1 < cols && down[x + 1]) take(i, i + cols + 1);
        else if (x > 0 && down[x - 1]) take(i, i + cols - 1);
      }
      x = prev_unset(row, x, cols);
    }
  }
}

}  // namespace

std::expected<std::string, std::string> tiff_color_type(std::span<const std::uint8_t> bytes) {
  try {
    MemoryTiff t(bytes);
    auto layout = image::open_tiff_layout(t);
    if (!layout) return std::unexpected(layout.error());
    return image::tiff_color_type_name(*layout);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Tests the colour name only, so CMYKA also counts; sample count and bit depth are checked by
// prepare_tiff. Files that cannot be opened give false.
bool probe_tiff_color(std::span<const std::uint8_t> bytes) {
  try {
    MemoryTiff t(bytes);
    auto layout = image::open_tiff_layout(t);
    if (!layout) return false;
    const std::string name = image::tiff_color_name(*layout);
    return name == "CMYK" || name == "CMYKA";
  } catch (const std::exception&) {
    return false;
  }
}

// Picks the preparation by source type at compile time. It never touches a pdf::Document, so a
// failure here leaves no half-added objects. `in_pieces` has no effect on JPEG, which is not
// deflated again.
std::expected<PreparedImage, PdfSourceError> prepare_raster_image(const ArtworkSource& source, bool in_pieces) {
  try {
    return std::visit(
        [&](const auto& s) -> std::expected<PreparedImage, PdfSourceError> {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, JpegSource>) return prepare_jpeg(s.bytes);
          else if constexpr (std::is_same_v<S, TiffSource>) return prepare_tiff(s.bytes, in_pieces);
          else if constexpr (std::is_same_v<S, RgbaSource>) return prepare_rgba(s.raster, in_pieces);
          else return std::unexpected(PdfSourceError::bad_pdf("a PDF page is not a raster source"));
        },
        source);
  } catch (const std::bad_alloc&) {
    // Must come before the std::exception handler, which would otherwise catch bad_alloc too and
    // report its own text.
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(PdfSourceError::bad_pdf(e.what()));
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> raster_source_size(const ArtworkSource& source) {
  try {
    if (const auto* r = std::get_if<RgbaSource>(&source)) {
      // A null raster counts as 0 x 0, while null JPEG or TIFF bytes give no size at all.
      if (!r->raster) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
      return std::pair{r->raster->width, r->raster->height};
    }
    if (const auto* j = std::get_if<JpegSource>(&source)) {
      if (!j->bytes) return std::nullopt;
      const auto probe = probe_jpeg(*j->bytes);
      if (!probe) return std::nullopt;
      return std::pair{probe->width, probe->height};
    }
    if (const auto* t = std::get_if<TiffSource>(&source)) {
      if (!t->bytes) return std::nullopt;
      MemoryTiff tiff(*t->bytes);
      auto layout = image::open_tiff_layout(tiff);
      if (!layout) return std::nullopt;
      return std::pair{layout->width, layout->height};
    }
  } catch (const std::exception&) {
  }
  // Reached for PDF sources and after a caught exception.
  return std::nullopt;
}

ImageXObject add_prepared_image(pdf::Document& doc, PreparedImage image) {
  // The mask goes in first because the image dictionary needs its reference before the image
  // itself is moved into the document.
  if (image.mask) image.image.dict.set("SMask", doc.add(std::move(*image.mask)));
  const pdf::Ref ref = doc.add(std::move(image.image));
  return ImageXObject{ref, image.width, image.height};
}

std::expected<ImageXObject, PdfSourceError> raster_to_image_xobject(pdf::Document& doc, const ArtworkSource& source) {
  auto prepared = prepare_raster_image(source);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Remembered before anything is added. If the mask goes in and adding the image then runs out of
  // memory, truncating to this number drops the mask again instead of leaving it unreferenced.
  const std::uint32_t first_new = doc.next_number();
  try {
    return add_prepared_image(doc, std::move(*prepared));
  } catch (const std::bad_alloc&) {
    doc.truncate(first_new);
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  }
}

}  // namespace tq::output
