/*
 * Turns the placements of a sheet into closed outlines in whole micrometres, and those into text.
 * sheet_cut_paths filters by sheet index and picks per placement between place_cut_paths, which
 * rotates in floating point and rounds once at the end, and placement_rect_path, which stays in
 * integers. format_svg_points works on the finished paths. No state is kept between calls.
 */
#include "core/cut/cut_paths.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/cut/mm_text.hpp"

namespace tq::output {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

/// Nearest integer (halves away from zero), saturating at the i64 limits; NaN gives 0.
std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The literal becomes 2^63 as a double, one past the largest i64, so >= is needed: casting that
  // value would be undefined.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

std::vector<CutPath> sheet_cut_paths(const ExportOptions& options, const job::Sheet& sheet,
                                     const contour::ContourMap& contours) {
  std::vector<CutPath> out;
  for (const auto& placement : options.placements) {
    if (placement.sheetIndex != sheet.index) continue;
    if (options.cutContour) {
      const auto traced = contours.find(placement.itemId);
      // An item with no contour, or an empty one, falls through to the rectangle, so each
      // placement on the sheet still gets a cut.
      if (traced != contours.end() && !traced->second.paths.empty()) {
        auto placed = place_cut_paths(traced->second.paths, traced->second.wUm, traced->second.hUm, placement);
        out.insert(out.end(), std::make_move_iterator(placed.begin()), std::make_move_iterator(placed.end()));
        continue;
      }
    }
    const auto bleed = options.itemBleedUm.find(placement.itemId);
    out.push_back(placement_rect_path(placement, bleed != options.itemBleedUm.end() ? bleed->second : 0));
  }
  return out;
}

std::vector<CutPath> place_cut_paths(const std::vector<contour::Path>& paths, std::int64_t box_w_um,
                                     std::int64_t box_h_um, const job::Placement& placement) {
  const double theta = placement.rotationDeg * kRadiansPerDegree;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double cx = static_cast<double>(box_w_um) / 2.0;
  const double cy = static_cast<double>(box_h_um) / 2.0;
  // Centre is matched to centre, so a placement box with swapped sides needs no special case: a
  // 100 × 40 contour box at 90° in a 40 × 100 placement at 0,0 sends point (100, 20) to (20, 100).
  const double px = static_cast<double>(placement.xUm) + static_cast<double>(placement.wUm) / 2.0;
  const double py = static_cast<double>(placement.yUm) + static_cast<double>(placement.hUm) / 2.0;

  std::vector<CutPath> out;
  out.reserve(paths.size());
  for (const auto& contour_path : paths) {
    CutPath path;
    path.points.reserve(contour_path.size());
    for (const auto& point : contour_path) {
      const double du = point.x - cx;
      const double dv = point.y - cy;
      path.points.emplace_back(round_saturating(du * c - dv * s + px), round_saturating(dv * c + du * s + py));
    }
    out.push_back(std::move(path));
  }
  return out;
}

CutPath placement_rect_path(const job::Placement& placement, std::int64_t bleed_um) {
  const std::int64_t x = placement.xUm;
  const std::int64_t y = placement.yUm;
  const std::int64_t w = placement.wUm;
  const std::int64_t h = placement.hUm;
  const std::int64_t m = std::min(w, h);
  // The cap (m - 1) / 2 keeps opposite edges from meeting: a shorter side of 5 allows at most 2
  // and leaves 1, while a side below 2 gets no positive inset.
  const std::int64_t e = std::min(m >= 2 ? (m - 1) / 2 : std::int64_t{0}, bleed_um);
  return CutPath{{{x + e, y + e}, {x + w - e, y + e}, {x + w - e, y + h - e}, {x + e, y + h - e}}};
}

std::vector<std::string> format_svg_points(const CutPath& path) {
  std::vector<std::string> out;
  out.reserve(path.points.size());
  for (const auto& [x, y] : path.points) {
    out.push_back(mm_whole_or_three_decimals(x) + "," + mm_whole_or_three_decimals(y));
  }
  return out;
}

}  // namespace tq::output
