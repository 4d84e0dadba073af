#pragma once
// Raster artwork in a sheet PDF: JPEG bytes embedded unchanged (never decoded), 8-bit CMYK TIFF
// decoded (raster_decode) and deflated, RGBA rasters split into an RGB image and a soft mask with
// the colour of transparent pixels filled in (transparent_fill). It knows the PDF object model, not
// the sheet, its placements or its page content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/pdf/artwork_source.hpp"
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_source_error.hpp"

namespace tq::output {

/// An image added to a document: its reference and its pixel size.
struct ImageXObject {
  pdf::Ref ref;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The image objects of a raster source, made ready before they enter a document: the colour image
/// and, for an RGBA source that is not fully opaque, its soft mask (the colour's `SMask` entry is
/// set when the mask is added).
struct PreparedImage {
  pdf::Stream image;
  std::optional<pdf::Stream> mask;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The work of `raster_to_image_xobject` that needs no document: probing, decoding, the plane split,
/// the colour fill and the compression. Touches nothing shared, so several sources can be prepared
/// at once; the failures are those of `raster_to_image_xobject`. With `in_pieces`, the streams keep
/// their compressed pieces apart until they are written, instead of joining them.
std::expected<PreparedImage, PdfSourceError> prepare_raster_image(const ArtworkSource& source, bool in_pieces = false);

/// The preparation of an RGBA source (`prepare_raster_image` of an `RgbaSource`) in steps, for
/// callers that run its parallel parts as tasks of their own, so that no step waits for another
/// thread: the scan of each band of rows (where each row's first visible pixel is, whether all are
/// opaque); then the mask's pieces (none for an opaque raster); then the colour fill, worked out
/// row by row; then the colour's pieces; then `finish`. No plane of the whole raster is made: each
/// piece is made from the raster's rows it covers as it is compressed. The steps of one stage may run at
/// once, in any order and on any thread, each once; a stage starts when the one before is done.
/// The result is that of `prepare_raster_image`; a step may throw what it would fail with.
class RgbaPreparation {
 public:
  RgbaPreparation(image::SharedRgba raster, bool in_pieces);
  ~RgbaPreparation();
  RgbaPreparation(const RgbaPreparation&) = delete;
  RgbaPreparation& operator=(const RgbaPreparation&) = delete;

  std::size_t bands() const;
  void split_band(std::size_t k);
  /// Starts the mask stage; the number of its pieces (0: the raster is opaque).
  std::size_t start_mask();
  void deflate_mask_piece(std::size_t i);
  /// The fill; the working bytes the alpha plane stands for, given back once the mask is done,
  /// less the compressed mask kept.
  std::size_t fill();
  /// Starts the colour stage; the number of its pieces.
  std::size_t start_colour();
  /// Compresses colour piece i; the working bytes its part of the colour plane stands for, less
  /// the compressed bytes kept.
  std::size_t deflate_colour_piece(std::size_t i);
  PreparedImage finish();

 private:
  struct Planes;
  std::unique_ptr<Planes> planes_;
};

/// The pixel size the image of a JPEG, TIFF or RGBA source has (as its prepared image gives it),
/// read from its header or raster alone; none when the source would fail to prepare that way.
std::optional<std::pair<std::uint32_t, std::uint32_t>> raster_source_size(const ArtworkSource& source);

/// Adds a prepared image to the document: the soft mask first, then the colour image referring to
/// it; the same objects, under the same numbers, as `raster_to_image_xobject` of its source.
ImageXObject add_prepared_image(pdf::Document& doc, PreparedImage image);

/// Adds the image of a JPEG, TIFF or RGBA source (and for RGBA its soft mask, first, unless the
/// raster is fully opaque) to the document. Failures are of the bad-PDF kind ("not a valid JPEG",
/// "unsupported TIFF color type: {}", the TIFF decoder's text ...); a failure adds nothing.
std::expected<ImageXObject, PdfSourceError> raster_to_image_xobject(pdf::Document& doc, const ArtworkSource& source);

}  // namespace tq::output
