/*
 * Turns JPEG, CMYK TIFF and RGBA sources into PDF image streams, and adds those streams to a
 * document as a separate, later step. Preparation picks a path by source type: JPEG bytes go
 * through as they are, TIFF pixels are decoded and deflated, and RGBA rasters run through staged
 * work whose state lives in one shared `Planes`. Those stages must run in order, since each leaves
 * behind what the next reads: the band scan gives opacity and first visible pixels, the mask stage
 * leads to the fill, and the fill shapes the colour pieces. Failures during preparation come back
 * as errors before the document has been touched.
 */
#include "core/pdf/raster_embed.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <tbb/parallel_for.h>

#include "core/image/page_buffer.hpp"
#include "core/pdf/flate.hpp"
#include "core/pdf/transparent_fill.hpp"
#include "core/raster_formats/raster_probe.hpp"

namespace tq::output {
namespace {

// Holds the entries common to colour images and masks; `Decode` and `SMask` are added afterwards
// by the callers that need them.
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
  // Any component count other than 1 or 4 is labelled DeviceRGB.
  const std::string_view cs = probe->components == 1 ? "DeviceGray" : probe->components == 4 ? "DeviceCMYK" : "DeviceRGB";
  pdf::Dict d = image_dict(probe->width, probe->height, cs, "DCTDecode");
  // Adobe CMYK JPEGs conventionally store inverted inks. The 1-to-0 ranges make the reader undo
  // that, so a sample of 255 reads as 0 (no ink) and the JPEG data need not be re-encoded.
  if (probe->components == 4 && probe->adobe) d.set("Decode", pdf::Array{1, 0, 1, 0, 1, 0, 1, 0});
  return PreparedImage{pdf::Stream{std::move(d), *bytes}, std::nullopt, probe->width, probe->height};
}

// The stream data of compressed pieces: kept apart, or joined.
void set_flate_pieces(pdf::Stream& stream, FlatePieces compressed, bool in_pieces) {
  if (!in_pieces) {
    stream.data = compressed.join();
    return;
  }
  // The pieces move to their final heap location before the spans are taken, so the spans point
  // into storage that `owner` keeps alive.
  auto pieces = std::make_shared<FlatePieces>(std::move(compressed));
  auto stored = std::make_shared<pdf::StreamPieces>();
  stored->spans = pieces->spans();
  // The spans are the header, one per buffer, and the trailer.
  stored->release = [buffers = pieces.get()](std::size_t i) {
    if (i >= 1 && i <= buffers->buffers.size()) buffers->buffers[i - 1] = image::PageBuffer();
  };
  stored->owner = std::move(pieces);
  stream.pieces = std::move(stored);
}

// The stream data of the bytes: its compressed pieces kept apart, or joined.
void set_flate_data(pdf::Stream& stream, std::span<const std::uint8_t> bytes, bool in_pieces) {
  if (!in_pieces) {
    stream.data = flate_stream(bytes);
    return;
  }
  set_flate_pieces(stream, flate_pieces(bytes), true);
}

// ---- TIFF -----------------------------------------------------------------------------------

std::expected<PreparedImage, PdfSourceError> prepare_tiff(const image::SharedBytes& bytes, bool in_pieces) {
  if (!bytes) return std::unexpected(PdfSourceError::bad_pdf("cannot open TIFF"));
  auto cmyk = decode_cmyk_tiff(*bytes);
  if (!cmyk) return std::unexpected(PdfSourceError::bad_pdf(std::move(cmyk.error())));
  PreparedImage out{pdf::Stream{image_dict(cmyk->width, cmyk->height, "DeviceCMYK", "FlateDecode")},
                    std::nullopt, cmyk->width, cmyk->height};
  set_flate_data(out.image, cmyk->pixels, in_pieces);
  return out;
}

// ---- RGBA -----------------------------------------------------------------------------------

PreparedImage prepare_rgba(const image::SharedRgba& raster, bool in_pieces) {
  RgbaPreparation steps(raster, in_pieces);
  tbb::parallel_for(std::size_t{0}, steps.bands(), [&](std::size_t k) { steps.split_band(k); });
  // The count is 0 for an opaque raster, so this loop is then empty and `fill` returns at once.
  tbb::parallel_for(std::size_t{0}, steps.start_mask(), [&](std::size_t i) { steps.deflate_mask_piece(i); });
  steps.fill();
  tbb::parallel_for(std::size_t{0}, steps.start_colour(), [&](std::size_t i) { steps.deflate_colour_piece(i); });
  return steps.finish();
}

// Rows split by one step.
constexpr std::uint32_t kBandRows = 64;

}  // namespace

// The planes are never made whole: each compressed piece is made from the raster's rows that it
// covers, into a buffer of its own, so the preparation holds the raster, one piece per thread and
// the compressed pieces, never a second copy of the pixels.
struct RgbaPreparation::Planes {
  image::SharedRgba raster;
  bool in_pieces = false;
  std::uint32_t w = 0, h = 0;
  bool split = false;  // the raster holds all its pixels (else the planes read as zero)
  // Atomic because bands scanned at the same time may clear it; no band sets it back to true.
  std::atomic<bool> opaque{true};
  // Bands cover disjoint rows, so they write their entries without a lock.
  std::vector<std::uint32_t> first_visible;  // per row: the first x whose alpha is not 0
  std::optional<RowFill> fill;               // the colour fill, once the mask is made
  std::optional<FlatePiecesBuilder> mask, colour;
  PreparedImage out;

  // Bytes [from, from + piece.size()) of the alpha plane.
  void alpha_piece(std::size_t from, std::span<std::uint8_t> piece) const {
    if (!split) return;
    // Alpha is the fourth byte of each pixel: from = 10 starts at byte 43.
    const std::uint8_t* px = raster->pixels.data() + from * 4 + 3;
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = px[i * 4];
  }

  // Bytes [from, from + piece.size()) of the colour plane, transparent colours filled in: each row
  // the piece touches is split and filled whole, and its part copied.
  void colour_piece(std::size_t from, std::span<std::uint8_t> piece) const {
    // The empty test also comes before the division below, where a raster of zero width would give
    // row_bytes 0.
    if (!split || piece.empty()) return;
    const std::size_t row_bytes = std::size_t{w} * 3;
    // Whole rows are needed even for a partial piece, because the fill carries colours along the
    // row from pixels that may lie outside the piece. A row shared by two pieces is therefore
    // worked out once for each.
    std::vector<std::uint8_t> rgb(row_bytes), alpha(w);
    const std::size_t to = from + piece.size();
    for (std::size_t y = from / row_bytes; y * row_bytes < to; ++y) {
      split_rgba_row(*raster, static_cast<std::uint32_t>(y), rgb.data(), alpha.data());
      if (fill) fill->fill_row(static_cast<std::uint32_t>(y), rgb.data(), alpha.data());
      // Clips the row to the piece. With 300-byte rows, from = 650 and 500 bytes, row 2 gives
      // bytes 650 to 899 (its offset 50 onward) and row 3 gives 900 to 1149, placed at piece
      // offset 250.
      const std::size_t row_from = std::max(from, y * row_bytes), row_to = std::min(to, (y + 1) * row_bytes);
      std::memcpy(piece.data() + (row_from - from), rgb.data() + (row_from - y * row_bytes), row_to - row_from);
    }
  }
};

RgbaPreparation::RgbaPreparation(image::SharedRgba raster, bool in_pieces) : planes_(new Planes) {
  Planes& p = *planes_;
  p.raster = std::move(raster);
  if (p.raster) {
    p.w = p.raster->width;
    p.h = p.raster->height;
  }
  p.in_pieces = in_pieces;
  // Widened before multiplying, so that large dimensions do not overflow 32 bits.
  const std::size_t n = static_cast<std::size_t>(p.w) * p.h;
  p.split = p.raster && p.raster->pixels.size() >= n * 4;
  // Planes not split from the raster stay zero; they count as opaque only when empty.
  if (!p.split) p.opaque = n == 0;
  else p.first_visible.assign(p.h, 0);
  p.out = PreparedImage{pdf::Stream{image_dict(p.w, p.h, "DeviceRGB", "FlateDecode")}, std::nullopt, p.w, p.h};
}

// Defined here because `unique_ptr` needs the complete `Planes` type to destroy it.
RgbaPreparation::~RgbaPreparation() = default;

// Rounds up so a short last band is counted: 130 rows give (130 + 63) / 64 = 3 bands, the last
// holding rows 128 and 129.
std::size_t RgbaPreparation::bands() const { return planes_->split ? (planes_->h + kBandRows - 1) / kBandRows : 0; }

void RgbaPreparation::split_band(std::size_t k) {
  Planes& p = *planes_;
  const auto y0 = static_cast<std::uint32_t>(k * kBandRows);
  const std::uint32_t y1 = std::min(p.h, y0 + kBandRows);
  bool opaque = true;
  for (std::uint32_t y = y0; y < y1; ++y) {
    p.first_visible[y] = first_visible_x(*p.raster, y);
    const std::uint8_t* row = p.raster->row(y);
    // Stops testing at the first alpha below 255, but the row loop goes on because the first
    // visible pixel is needed for every row of the band.
    for (std::size_t x = 0; x < p.w && opaque; ++x) opaque = row[x * 4 + 3] == 255;
  }
  // Relaxed order is enough: the flag publishes no other data, and it is read only after the whole
  // stage is done.
  if (!opaque) p.opaque.store(false, std::memory_order_relaxed);
}

std::size_t RgbaPreparation::start_mask() {
  Planes& p = *planes_;
  // Leaving `mask` empty here is how `fill` later recognises an opaque raster.
  if (p.opaque.load()) return 0;
  p.out.mask = pdf::Stream{image_dict(p.w, p.h, "DeviceGray", "FlateDecode")};
  p.mask.emplace(static_cast<std::size_t>(p.w) * p.h);
  return p.mask->pieces();
}

void RgbaPreparation::deflate_mask_piece(std::size_t i) {
  Planes& p = *planes_;
  image::PageBuffer piece(p.mask->piece_input(i));
  // The offset relies on every piece before this one being exactly kFlatePieceBytes long.
  p.alpha_piece(i * kFlatePieceBytes, piece.span());
  p.mask->deflate_piece(i, piece.span());
}

std::size_t RgbaPreparation::fill() {
  Planes& p = *planes_;
  if (!p.mask) return 0;
  set_flate_pieces(*p.out.mask, p.mask->finish(), p.in_pieces);
  p.mask.reset();
  // Built only now, since it needs the first visible pixel of every row. When it is absent,
  // `colour_piece` copies the raster's colours unchanged.
  if (p.split) p.fill.emplace(*p.raster, p.first_visible);
  // What the alpha plane's bytes stood for in the working bytes is given back, less the mask kept.
  const std::size_t freed = static_cast<std::size_t>(p.w) * p.h;
  const std::size_t kept = p.out.mask->stored_size();
  // Unsigned subtraction would wrap if the mask did not shrink. 10000 alpha bytes kept as 1200
  // give back 8800; kept as 10020 they give back 0.
  return freed > kept ? freed - kept : 0;
}

std::size_t RgbaPreparation::start_colour() {
  Planes& p = *planes_;
  p.colour.emplace(static_cast<std::size_t>(p.w) * p.h * 3);
  return p.colour->pieces();
}

std::size_t RgbaPreparation::deflate_colour_piece(std::size_t i) {
  Planes& p = *planes_;
  const std::size_t in = p.colour->piece_input(i);
  {
    image::PageBuffer piece(in);
    p.colour_piece(i * kFlatePieceBytes, piece.span());
    p.colour->deflate_piece(i, piece.span());
  }
  const std::size_t out = p.colour->piece_output(i);
  return in > out ? in - out : 0;
}

PreparedImage RgbaPreparation::finish() {
  Planes& p = *planes_;
  set_flate_pieces(p.out.image, p.colour->finish(), p.in_pieces);
  p.colour.reset();
  p.fill.reset();
  // Moves the result out, so this can be called only once; the raster itself stays held until the
  // object is destroyed.
  return std::move(p.out);
}

std::expected<PreparedImage, PdfSourceError> prepare_raster_image(const ArtworkSource& source, bool in_pieces) {
  try {
    return std::visit(
        [&](const auto& s) -> std::expected<PreparedImage, PdfSourceError> {
          using S = std::decay_t<decltype(s)>;
          // `in_pieces` has no effect on JPEG, whose data is not deflated here.
          if constexpr (std::is_same_v<S, JpegSource>) return prepare_jpeg(s.bytes);
          else if constexpr (std::is_same_v<S, TiffSource>) return prepare_tiff(s.bytes, in_pieces);
          else if constexpr (std::is_same_v<S, RgbaSource>) return prepare_rgba(s.raster, in_pieces);
          else return std::unexpected(PdfSourceError::bad_pdf("a PDF page is not a raster source"));
        },
        source);
  } catch (const std::bad_alloc&) {
    // Caught ahead of `std::exception`, its base class, to give a fixed message. Exceptions thrown
    // inside the parallel loops arrive here too, as TBB rethrows them in the calling thread.
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(PdfSourceError::bad_pdf(e.what()));
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> raster_source_size(const ArtworkSource& source) {
  try {
    if (const auto* r = std::get_if<RgbaSource>(&source)) {
      // A null raster still prepares, as a 0 by 0 image, so it has a size; null JPEG or TIFF bytes
      // fail to prepare and so have none.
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
      return tiff_size(*t->bytes);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

ImageXObject add_prepared_image(pdf::Document& doc, PreparedImage image) {
  // The reference must be in the colour image's dictionary before that stream is moved into the
  // document.
  if (image.mask) image.image.dict.set("SMask", doc.add(std::move(*image.mask)));
  const pdf::Ref ref = doc.add(std::move(image.image));
  return ImageXObject{ref, image.width, image.height};
}

std::expected<ImageXObject, PdfSourceError> raster_to_image_xobject(pdf::Document& doc, const ArtworkSource& source) {
  auto prepared = prepare_raster_image(source);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Marks where to roll back to. If the next number is 12 and the mask takes it before adding the
  // colour image runs out of memory, truncating to 12 removes the orphaned mask.
  const std::uint32_t first_new = doc.next_number();
  try {
    return add_prepared_image(doc, std::move(*prepared));
  } catch (const std::bad_alloc&) {
    doc.truncate(first_new);
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  }
}

}  // namespace tq::output
