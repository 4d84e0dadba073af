#pragma once
// The cut lines of a sheet in sheet coordinates: each piece's traced contour turned and moved
// onto its placement, or its rectangle inset by the bleed; and the point texts of the SVG cut file.
// Knows nothing of PDF or of files.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/job/records.hpp"
#include "core/output/export_records.hpp"

namespace tq::output {

/// One closed contour ring: points (x, y) in µm in the unrotated piece box.
using ContourRing = std::vector<std::pair<double, double>>;

/// The rings of one item's contour turned clockwise by the placement's `rotationDeg` about the
/// centre of the box (box_w_um × box_h_um) and moved onto the placement box; one path per ring.
std::vector<CutPath> place_cut_paths(const std::vector<ContourRing>& rings, double box_w_um,
                                     double box_h_um, const job::Placement& placement);

/// The rectangle cut of a placement: its box inset by the item's bleed, the inset limited so
/// that at least 1 µm of width and height remains (a negative bleed makes the rectangle larger).
CutPath placement_rect_path(const job::Placement& placement, std::int64_t bleed_um);

/// One text per point, "x,y" in mm (whole mm plain, else three decimals); y is not flipped.
std::vector<std::string> format_svg_points(const CutPath& path);

}  // namespace tq::output
