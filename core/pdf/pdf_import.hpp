#pragma once
// Reading pages of existing (untrusted) PDF files: a page turned into a form XObject of a document
// being built, with everything its resources reach copied along, and the page boxes with the bleed
// between trim box and crop box. One opening of a source decodes at most 256 MiB, its object and
// cross-reference streams and the page content together, counted as they inflate: a source that
// asks for more is refused as a bad PDF saying so. Parsing is qpdf's; its exceptions and types stay inside this
// module's sources: callers get plain values and `PdfSourceError`.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_source_error.hpp"

namespace tq::output {

/// A page box normalised to (x0, y0, x1, y1) with x0 <= x1 and y0 <= y1, in points.
struct PdfBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  bool operator==(const PdfBox&) const = default;
};

/// The geometry of one page as the import sees it: the inherited boxes (none where the attribute is
/// not a rectangle), the box the form shows (the crop box when there is one, else the media box),
/// the rotation reduced to 0..359, and the form's matrix and size after turning.
struct PdfPageGeometry {
  PdfBox mediaBox;
  std::optional<PdfBox> cropBox;
  std::optional<PdfBox> trimBox;
  PdfBox box;
  int rotate = 0;
  std::array<double, 6> matrix{};
  double width = 0;
  double height = 0;
};

/// The matrix that maps the box onto [0, width] x [0, height] turned clockwise by `rotate` (a
/// multiple of 90; any other angle is placed unturned), and that width and height.
PdfPageGeometry form_placement(PdfBox box, int rotate);

/// The geometry of page `page` (1-based). Fails as the import does: bad PDF, encrypted, no such
/// page, "page has no MediaBox".
std::expected<PdfPageGeometry, PdfSourceError> read_pdf_page_geometry(std::span<const std::uint8_t> bytes,
                                                                      std::uint32_t page);

/// A page imported as a form XObject: its reference and its size in points after its matrix.
struct PdfFormResult {
  pdf::Ref ref;
  double width = 0;
  double height = 0;
};

/// Parses the PDF, turns page `page` (1-based) into a form XObject added to `target` after the
/// objects its resources and group bring along (numbered in the order they are first reached), and
/// returns it. A failure adds nothing to `target`. `name`, the file the operator chose, leads the
/// texts of the failures that say what is wrong with the file (the decode budget, nesting too deep).
std::expected<PdfFormResult, PdfSourceError> import_pdf_page_xobject(pdf::Document& target,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::uint32_t page, std::string_view name = {});

/// The bleed of page `page`: the smallest margin between its trim box and its crop box (or media
/// box), in points, when positive and finite; none on any problem.
std::optional<double> read_pdf_page_boxes(std::span<const std::uint8_t> bytes, std::uint32_t page);

}  // namespace tq::output
