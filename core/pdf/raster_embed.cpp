#include "core/pdf/raster_embed.hpp"

#include <memory>
#include <new>
#include <string_view>

#include "core/image/page_buffer.hpp"
#include "core/pdf/flate.hpp"
#include "core/pdf/raster_decode.hpp"
#include "core/pdf/transparent_fill.hpp"

namespace tq::output {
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
  const std::string_view cs = probe->components == 1 ? "DeviceGray" : probe->components == 4 ? "DeviceCMYK" : "DeviceRGB";
  pdf::Dict d = image_dict(probe->width, probe->height, cs, "DCTDecode");
  if (probe->components == 4 && probe->adobe) d.set("Decode", pdf::Array{1, 0, 1, 0, 1, 0, 1, 0});
  return PreparedImage{pdf::Stream{std::move(d), *bytes}, std::nullopt, probe->width, probe->height};
}

// The stream data of the bytes: its compressed pieces kept apart, or joined.
void set_flate_data(pdf::Stream& stream, std::span<const std::uint8_t> bytes, bool in_pieces) {
  if (!in_pieces) {
    stream.data = flate_stream(bytes);
    return;
  }
  auto pieces = std::make_shared<FlatePieces>(flate_pieces(bytes));
  auto stored = std::make_shared<pdf::StreamPieces>();
  stored->spans = pieces->spans();
  stored->owner = std::move(pieces);
  stream.pieces = std::move(stored);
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
  const image::RgbaImage empty;
  const image::RgbaImage& img = raster ? *raster : empty;
  const std::uint32_t w = img.width, h = img.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // The planes live in pages of their own, given back as soon as they are done with.
  image::PageBuffer rgb(n * 3);
  image::PageBuffer alpha(n);
  const bool opaque = img.pixels.size() >= n * 4 ? split_rgba_planes(img, rgb.span(), alpha.span()) : n == 0;
  PreparedImage out{pdf::Stream{image_dict(w, h, "DeviceRGB", "FlateDecode")}, std::nullopt, w, h};
  if (!opaque) {
    // The mask first; its plane then serves as the fill's flags (alpha not 0).
    out.mask = pdf::Stream{image_dict(w, h, "DeviceGray", "FlateDecode")};
    set_flate_data(*out.mask, alpha.span(), in_pieces);
    bleed_transparent_colour_using_alpha(rgb.span(), alpha.span(), w, h);
    alpha = image::PageBuffer();
  }
  set_flate_data(out.image, rgb.span(), in_pieces);
  return out;
}

}  // namespace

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
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(PdfSourceError::bad_pdf(e.what()));
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> raster_source_size(const ArtworkSource& source) {
  try {
    if (const auto* r = std::get_if<RgbaSource>(&source)) {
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
  if (image.mask) image.image.dict.set("SMask", doc.add(std::move(*image.mask)));
  const pdf::Ref ref = doc.add(std::move(image.image));
  return ImageXObject{ref, image.width, image.height};
}

std::expected<ImageXObject, PdfSourceError> raster_to_image_xobject(pdf::Document& doc, const ArtworkSource& source) {
  auto prepared = prepare_raster_image(source);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const std::uint32_t first_new = doc.next_number();
  try {
    return add_prepared_image(doc, std::move(*prepared));
  } catch (const std::bad_alloc&) {
    doc.truncate(first_new);
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  }
}

}  // namespace tq::output
