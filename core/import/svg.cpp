/*
 * Turns SVG bytes into a straight-alpha raster, a PDF or a complete imported artwork. All three
 * routes start in parse_svg, which inflates gzip data, applies the limits, folds opacity into
 * paint and leaves a librsvg handle and a checked size in an SvgDocument. Rasterising and PDF
 * output then draw that one handle through cairo, onto an image or a PDF surface. Failures travel
 * back as ImportError values, and messages from GLib and cairo are turned into them here.
 */
#include "core/import/svg.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include "core/image/decode_limits.hpp"
#include "core/import/source_file.hpp"
#include "core/import/svg_opacity.hpp"
#include "core/import/svg_text.hpp"

namespace tq::import {
namespace {

ImportError parse_error(std::string_view text) { return ImportError::corrupt(std::string(text)); }

// The most SVG text gzip data may inflate to, and the most elements a document may have (the
// renderer's own limit): past either it is refused before any tree is built, an inflation stopped
// where it passes.
constexpr std::size_t kMaxSvgBytes = std::size_t{128} << 20;
constexpr std::uint64_t kMaxSvgElements = 1'000'000;

ImportError too_many_elements() { return parse_error("the maximum number of SVG elements has been reached"); }

/// Counts element starts ("<" and then a name's first character) over text fed in pieces.
class ElementCounter {
 public:
  // Closing tags, comments and processing instructions are not counted, because "/", "!" and "?"
  // cannot start a name: "<svg><g/></svg>" counts 2. Bytes from 0x80 up belong to non-ASCII UTF-8
  // names.
  void feed(std::span<const std::uint8_t> text) {
    for (const std::uint8_t c : text) {
      if (after_open_ && (std::isalpha(c) || c == '_' || c == ':' || c >= 0x80)) ++count_;
      after_open_ = c == '<';
    }
  }
  // The limit itself is allowed: 1,000,000 elements pass and one more is refused.
  bool over() const { return count_ > kMaxSvgElements; }

 private:
  std::uint64_t count_ = 0;
  // Whether the last byte seen was "<". It is kept between calls so that an element whose "<" ends
  // one piece and whose name starts the next is still counted.
  bool after_open_ = false;
};

// Inflates in a growing buffer and counts elements in each new stretch of output, so both limits
// act while inflating and not after the whole text is in memory.
std::expected<std::vector<std::uint8_t>, ImportError> gunzip(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(parse_error("provided data has a malformed GZip content"));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  // Starts at four times the input, but at least 64 KiB and at most the limit: 1,000 bytes get 64
  // KiB, 1 MiB gets 4 MiB. The buffer then doubles whenever it is full.
  std::vector<std::uint8_t> out(std::min(std::max<std::size_t>(bytes.size() * 4, 1 << 16), kMaxSvgBytes));
  ElementCounter elements;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out.size()) {
      if (out.size() >= kMaxSvgBytes) {
        return std::unexpected(parse_error(fmt::format("SVG data parsing failed cause the decompressed data exceeds {} MiB", kMaxSvgBytes >> 20)));
      }
      out.resize(std::min(out.size() * 2, kMaxSvgBytes));
    }
    const std::size_t before = z.total_out;
    // Set again on every round, since the resize above may have moved the buffer.
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(out.size() - before);
    rc = inflate(&z, Z_NO_FLUSH);
    elements.feed(std::span<const std::uint8_t>(out).subspan(before, z.total_out - before));
    if (elements.over()) return std::unexpected(too_many_elements());
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ended before the stream did
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  // Only a stream that reached its end counts as whole; truncated and damaged data both arrive
  // here with another code.
  if (rc != Z_STREAM_END) return std::unexpected(parse_error("provided data has a malformed GZip content"));
  // Drops the unused tail of the buffer, which would otherwise reach the parser as zero bytes.
  out.resize(z.total_out);
  return out;
}

// No fonts are available to SVG artwork: text of every kind draws nothing, in rasters and PDFs.
constexpr std::string_view kNoTextCss = "text, tspan, textPath, tref { display: none !important; }";

// Takes ownership of the error and frees it after copying the message, so call it once per error
// and do not touch the error afterwards. A null error gives "unknown error".
std::string glib_message(GError* e) {
  std::string m = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return m;
}

// librsvg's own element limit is recognised by its wording and gets the same text as
// too_many_elements, so callers see one message whichever check fired.
ImportError map_parser_error(const std::string& message) {
  if (message.find("more than") != std::string::npos && message.find("elements") != std::string::npos)
    return parse_error("the maximum number of SVG elements has been reached");
  return parse_error(fmt::format("SVG data parsing failed cause {}", message));
}

// Deleter for the shared_ptr<void> in SvgDocument: copies of a document share one handle, and the
// last one releases it.
void unref_handle(void* h) { g_object_unref(h); }

}  // namespace

std::expected<SvgDocument, ImportError> parse_svg(std::span<const std::uint8_t> bytes) {
  // Declared out here because `bytes` is pointed at it below and is used until the load is done.
  std::vector<std::uint8_t> inflated;
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
    auto plain = gunzip(bytes);
    if (!plain) return std::unexpected(std::move(plain.error()));
    inflated = std::move(*plain);
    bytes = inflated;
  } else {
    // Plain text is counted here; gzip data was already counted while inflating.
    ElementCounter elements;
    elements.feed(bytes);
    if (elements.over()) return std::unexpected(too_many_elements());
  }
  if (!is_valid_utf8(bytes)) return std::unexpected(parse_error("provided data has not an UTF-8 encoding"));
  const bool holds_text = svg_holds_text(bytes);
  // Opacity that can go into the paint goes there, so that the renderer draws no canvas-sized
  // layer for it.
  const std::optional<std::string> folded = fold_svg_opacity(bytes);
  // The memory stream below borrows these bytes without copying, so `folded` and `inflated` must
  // both outlive the synchronous load.
  if (folded) bytes = {reinterpret_cast<const std::uint8_t*>(folded->data()), folded->size()};

  // Loaded from memory with no base file: the loader then refuses every reference to another file
  // or URL (only data: URLs inside the document are read).
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* raw = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(stream);
  if (!raw) return std::unexpected(map_parser_error(glib_message(error)));
  SvgDocument doc;
  // Ownership passes to the document at once, so the error returns below release the handle too.
  doc.handle_ = std::shared_ptr<void>(raw, &unref_handle);
  doc.holds_text_ = holds_text;
  if (!rsvg_handle_set_stylesheet(raw, reinterpret_cast<const guint8*>(kNoTextCss.data()), kNoTextCss.size(), &error))
    return std::unexpected(map_parser_error(glib_message(error)));
  // Must come before the size is asked for, as physical units are converted with it: a width of
  // 1in becomes 96 user units.
  rsvg_handle_set_dpi(raw, 96.0);
  gdouble w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(raw, &w, &h)) {
    // Relative sizes (absent width or height mean 100%) are taken of the viewBox; without one
    // the document has no size.
    gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(raw, &has_w, &lw, &has_h, &lh, &has_box, &box);
    if (!has_box || lw.unit != RSVG_UNIT_PERCENT || lh.unit != RSVG_UNIT_PERCENT)
      return std::unexpected(parse_error("SVG has an invalid size"));
    // librsvg gives percentages as fractions, 1.0 for 100%: with a viewBox 200 wide, a missing
    // width gives 200 and a width of 50% gives 100.
    w = box.width * lw.length;
    h = box.height * lh.length;
  }
  // Zero and negative sizes pass here; rasterize_svg_tree refuses them.
  if (!std::isfinite(w) || !std::isfinite(h)) return std::unexpected(parse_error("SVG has an invalid size"));
  doc.width_ = static_cast<float>(w);
  doc.height_ = static_cast<float>(h);
  return doc;
}

namespace {

// cairo refuses image surfaces wider or taller than this: larger canvases are drawn in tiles.
constexpr std::uint32_t kCairoMaxSide = 32767;

// Rounds to the nearest pixel but never below 1: 96 units at scale 3.125 give 300, and 0.1 unit
// still gives 1.
std::uint32_t pixel_side(float size, float scale) {
  const float v = std::round(size * scale);
  if (!(v > 0)) return 1;  // negative, 0 and NaN
  // This is the largest float below 2^32. Converting anything greater to 32 bits would be
  // undefined, so it saturates, and the pixel limit then refuses it.
  if (v > 4294967040.0f) return 4294967295u;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

}  // namespace

std::expected<image::RgbaImage, ImportError> rasterize_svg_tree(const SvgDocument& svg, double dpi) {
  if (!(svg.width() > 0) || !(svg.height() > 0)) return std::unexpected(ImportError::unsupported_feature("zero-size SVG"));
  const float s = static_cast<float>(dpi / 96.0);
  const std::uint32_t pw = pixel_side(svg.width(), s);
  const std::uint32_t ph = pixel_side(svg.height(), s);
  // Multiplied in 64 bits, as 65,536 by 65,536 would wrap to 0 in 32, and tested before the canvas
  // is allocated.
  if (std::uint64_t{pw} * ph > image::kMaxImportPixels) return std::unexpected(ImportError::too_large());

  image::RgbaImage canvas = blank_raster(pw, ph);
  const std::size_t stride = canvas.stride();
  auto* handle = static_cast<RsvgHandle*>(svg.handle());
  // In user units, not pixels; the scale set on each tile's context makes the conversion.
  const RsvgRectangle viewport{0, 0, svg.width(), svg.height()};
  // Every tile draws the whole document and keeps its own part: a canvas 40,000 wide is drawn in
  // columns of 32,767 and 7,233 pixels.
  for (std::uint32_t y0 = 0; y0 < ph; y0 += kCairoMaxSide) {
    for (std::uint32_t x0 = 0; x0 < pw; x0 += kCairoMaxSide) {
      const int tw = static_cast<int>(std::min(kCairoMaxSide, pw - x0));
      const int th = static_cast<int>(std::min(kCairoMaxSide, ph - y0));
      // The surface draws straight into the canvas memory, using the full canvas stride so that
      // each tile row skips the pixels of its neighbours.
      cairo_surface_t* surface = cairo_image_surface_create_for_data(canvas.at(x0, y0), CAIRO_FORMAT_ARGB32, tw, th,
                                                                     static_cast<int>(stride));
      cairo_t* cr = cairo_create(surface);
      // Translating before scaling keeps the tile offset in whole pixels; the other way round it
      // would be multiplied by the scale.
      cairo_translate(cr, -static_cast<double>(x0), -static_cast<double>(y0));
      cairo_scale(cr, s, s);
      GError* error = nullptr;
      const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error) != 0;
      // Read before the context is destroyed, then tested only after cleanup so that no return
      // leaks the surface.
      const cairo_status_t status = cairo_status(cr);
      cairo_destroy(cr);
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
      if (!drawn) return std::unexpected(ImportError::corrupt(glib_message(error)));
      if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(ImportError::corrupt(cairo_status_to_string(status)));
    }
  }
  // cairo's pixels are native-endian 0xAARRGGBB words with premultiplied colour: made straight
  // R, G, B, A bytes in place.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, ph, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
      std::uint8_t* p = canvas.row(y);
      for (std::uint32_t x = 0; x < pw; ++x, p += 4) {
        std::uint32_t v;
        // The whole word is read before its four bytes are overwritten below.
        std::memcpy(&v, p, 4);
        const std::uint32_t a = v >> 24;
        std::uint32_t c[3] = {(v >> 16) & 255, (v >> 8) & 255, v & 255};
        if (a == 0) {
          c[0] = c[1] = c[2] = 0;
        } else if (a != 255) {
          const double f = static_cast<double>(a) / 255.0;
          // Undoes the premultiplication, rounding to nearest: channel 20 at alpha 51 gives 20 /
          // 0.2 = 100. The cap holds a channel greater than its alpha at 255.
          for (auto& ch : c) ch = static_cast<std::uint32_t>(std::min(255.0, std::floor(ch / f + 0.5)));
        }
        p[0] = static_cast<std::uint8_t>(c[0]);
        p[1] = static_cast<std::uint8_t>(c[1]);
        p[2] = static_cast<std::uint8_t>(c[2]);
        p[3] = static_cast<std::uint8_t>(a);
      }
    }
  });
  return canvas;
}

std::expected<image::RgbaImage, ImportError> svg_to_raster(std::span<const std::uint8_t> bytes, double dpi) {
  auto svg = parse_svg(bytes);
  if (!svg) return std::unexpected(std::move(svg.error()));
  auto raster = rasterize_svg_tree(*svg, dpi);
  if (!raster) return raster;
  if (raster->width > 0 && raster->height > 0) crop_to_bounds(*raster, opaque_bounds(*raster).rect);
  return raster;
}

namespace {

// Receives the PDF from cairo piece by piece. An exception must not pass through cairo's C frames,
// so running out of memory becomes a status, which svg_to_pdf finds on the surface.
cairo_status_t append_pdf(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImportError> svg_to_pdf(std::span<const std::uint8_t> bytes) {
  auto svg = parse_svg(bytes);
  if (!svg) return std::unexpected(std::move(svg.error()));
  std::vector<std::uint8_t> pdf;
  const double w = svg->width(), h = svg->height();
  // cairo measures PDF pages in points and no scale is set, so a document 200 units wide gives a
  // page 200 points wide.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&append_pdf, &pdf, w, h);
  // Effects the PDF cannot express (filters) are drawn as images at 1.5 times their size.
  cairo_surface_set_fallback_resolution(surface, 72.0 * 1.5, 72.0 * 1.5);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, w, h};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(static_cast<RsvgHandle*>(svg->handle()), cr, &viewport, &error) != 0;
  cairo_destroy(cr);
  // Finishing writes the remaining PDF data through append_pdf, so `pdf` is complete, and the
  // surface status final, only after this call.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (!drawn) return std::unexpected(ImportError::corrupt(glib_message(error)));
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(ImportError::corrupt(cairo_status_to_string(status)));
  return pdf;
}

std::expected<ImportedArtwork, ImportError> import_svg_bytes(const std::filesystem::path& path,
                                                             std::span<const std::uint8_t> bytes) {
  job::Artwork art;
  art.sourceHash = content_hash(bytes);
  auto svg = parse_svg(bytes);
  if (!svg) return std::unexpected(std::move(svg.error()));
  // Physical size comes from the document's own units, not from the rounded raster: 96 units are
  // one inch, 25,400 µm.
  art.physicalWUm = px_to_um(static_cast<double>(svg->width()), 96.0);
  art.physicalHUm = px_to_um(static_cast<double>(svg->height()), 96.0);
  auto raster = rasterize_svg_tree(*svg, kSvgImportDpi);
  if (!raster) return std::unexpected(std::move(raster.error()));
  // Recorded before the crop below, which changes the raster's size.
  art.originalWPx = raster->width;
  art.originalHPx = raster->height;
  if (raster->width > 0 && raster->height > 0) {
    const OpaqueBounds bounds = opaque_bounds(*raster);
    // Without any bounds, as for a drawing that leaves no visible pixels, the raster stays
    // uncropped and transparentBoundsUm is not set.
    if (bounds.rect) {
      art.transparentBoundsUm = px_rect_to_um(*bounds.rect, kSvgImportDpi, kSvgImportDpi);
      crop_to_bounds(*raster, bounds.rect);
    }
  }
  art.id = new_artwork_id();
  art.name = artwork_name_from_path(path);
  art.sourceType = job::SourceType::Svg;
  art.dpiX = kSvgImportDpi;
  art.dpiY = kSvgImportDpi;
  art.hasAlpha = true;
  art.colorMode = job::ColorMode::Rgb;
  art.isVector = true;
  return ImportedArtwork{std::move(art), std::make_shared<const image::RgbaImage>(std::move(*raster)), svg->holds_text()};
}

}  // namespace tq::import
