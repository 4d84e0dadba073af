#pragma once
// Refinement of traced paths: from the half-cell staircase of marching squares to a cut path in
// micrometres (simplified, with sharp corners restored and the curved stretches smoothed).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tq::contour {

/// A point in micrometres in the piece box, x to the right, y downwards.
struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

/// A path closed implicitly: the last point joins the first, which is not repeated.
using Path = std::vector<Point>;

/// A traced point in half cells: even coordinates are cell centre lines, odd ones cell boundaries.
struct EdgePoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const EdgePoint&) const = default;
};

/// The whole refinement of one raw path: to micrometres, simplified within 0.9 cell, corners
/// sharpened, smoothed between corners with a last tolerance of max(detail / 16, 8) um. Nothing
/// when 2 points or fewer remain.
std::optional<Path> map_contour_paths(const std::vector<EdgePoint>& raw, std::int64_t pad, double cellUm,
                                      std::int64_t detail);

/// Douglas-Peucker of a closed path; paths of 4 points or fewer come back unchanged.
Path simplify_path(const Path& path, double tol);

/// Douglas-Peucker of an open path, appended to `out` without the path's last point.
void simplify_open_path(std::span<const Point> path, double tol, Path& out);

/// Replaces short bevels between two turns in one direction by the sharp corner where the
/// neighbouring edges meet.
Path sharpen_corners(const Path& path, double cellUm);

/// Ascending indices of the vertices that turn by 40 degrees or more.
std::vector<std::size_t> corner_indices(const Path& path);

/// Corner-cutting smoothing of the runs between corners (of the whole path when it has none),
/// then simplification within `tol`.
Path smooth_between_corners(const Path& path, double tol);

}  // namespace tq::contour
