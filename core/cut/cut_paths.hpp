#pragma once
// The cut lines of a sheet in sheet coordinates: each piece's traced contour turned and moved
// onto its placement, or its rectangle inset by the bleed; and the point texts of the SVG cut file.
// Knows nothing of PDF or of files.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/contour/placement_contour.hpp"
#include "core/cut/cut_path.hpp"
#include "core/export_options/export_options.hpp"
#include "core/job/records.hpp"

namespace tq::output {

/// The cut paths of one sheet, in the order of the placements on it: each piece's contour placed
/// with `place_cut_paths` when the export cuts along contours and the item has a non-empty one,
/// else its rectangle (`placement_rect_path` with the item's bleed).
std::vector<CutPath> sheet_cut_paths(const ExportOptions& options, const job::Sheet& sheet,
                                     const contour::ContourMap& contours);

/// The paths of one item's contour turned clockwise by the placement's `rotationDeg` about the
/// centre of the contour box (box_w_um × box_h_um) and moved onto the placement box; one cut path
/// per contour path.
std::vector<CutPath> place_cut_paths(const std::vector<contour::Path>& paths, std::int64_t box_w_um,
                                     std::int64_t box_h_um, const job::Placement& placement);

/// The rectangle cut of a placement: its box inset by the item's bleed, the inset limited so
/// that at least 1 µm of width and height remains (a negative bleed makes the rectangle larger).
CutPath placement_rect_path(const job::Placement& placement, std::int64_t bleed_um);

/// One text per point, "x,y" in mm (whole mm plain, else three decimals); y is not flipped.
std::vector<std::string> format_svg_points(const CutPath& path);

}  // namespace tq::output
