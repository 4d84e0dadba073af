#pragma once
// The cut layer of a print PDF: the sheet's cut paths stroked in a separation (spot) colour with
// overprint on. Builds its content operations and its colour space and graphics state, and adds
// the whole layer to a finished PDF (after a colour conversion). Knows cut paths and PDF objects;
// nothing of sheets, placements or marks.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cut/cut_path.hpp"
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_write_error.hpp"

namespace tq::output {

/// What a converted sheet needs to have its cut layer drawn after conversion.
struct CutLayer {
  std::string spot;
  std::vector<CutPath> paths;
  std::int64_t sheetHeightUm = 0;
};

/// Resource names the cut layer's content refers to.
inline constexpr std::string_view kCutColourSpaceName = "CSCut";
inline constexpr std::string_view kCutGraphicsStateName = "GSCut";

/// The stroking operations of the cut layer: "q", "gs", "CS", "SCN", "w", one closed subpath per
/// path with points, "S", "Q". Points in µm are turned into page space with the sheet height in
/// points (y upwards).
pdf::Content cut_path_content(std::span<const CutPath> paths, double sheet_height_pt);

/// The content stream text of those operations (what `pdf::encode_content` gives for them), written
/// straight from the paths: a sheet's cut layer has an operation for every point, and made as
/// operations first it took more time and memory than the rest of the page together.
std::string cut_path_content_text(std::span<const CutPath> paths, double sheet_height_pt);

/// Adds the tint function, the Separation colour space of the spot and the overprinting graphics
/// state, in this order; returns the references of the colour space and the graphics state.
std::pair<pdf::Ref, pdf::Ref> add_cut_spot_resources(pdf::Document& document, std::string_view spot);

/// Draws the cut layer over the first page of an existing PDF and saves the whole document again.
/// The page's earlier content is wrapped in q ... Q; its resources (its own, else the inherited
/// ones) are kept and get the cut layer's colour space and graphics state.
std::expected<std::vector<std::uint8_t>, SheetPdfError> add_cut_layer_to_pdf(std::span<const std::uint8_t> pdf_bytes,
                                                                             std::int64_t sheet_height_um,
                                                                             std::string_view spot,
                                                                             std::span<const CutPath> paths);

}  // namespace tq::output
