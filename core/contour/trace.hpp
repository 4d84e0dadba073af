#pragma once
// Cut contours: the closed outlines, in micrometres, of the opaque regions of an artwork raster
// shown at a given size, moved in or out by an offset. This module owns tracing, refinement and
// the per-placement contours of an export; it knows the job records and the RGBA raster, nothing
// of the cut files, the shell or the application.

#include <cstdint>
#include <vector>

#include "core/contour/refine.hpp"
#include "core/image/rgba_image.hpp"

namespace tq::contour {

/// Boundary segment of marching squares, from `first` to `second`.
struct ContourSegment {
  EdgePoint first;
  EdgePoint second;
};

/// The outlines of the pixels with alpha of 128 or more of `raster` stretched over `wUm` x `hUm`.
/// A positive `offsetUm` moves them inwards, a negative one outwards; `detail` sets the last
/// smoothing tolerance; without `holes` the paths inside another path are left out. Every path
/// runs counter-clockwise as seen with y downwards.
std::vector<Path> trace_contour(const image::RgbaImage& raster, std::int64_t wUm, std::int64_t hUm,
                                std::int64_t offsetUm, std::int64_t detail, bool holes);

/// 3-4 chamfer distance of every cell to the nearest filled cell of a `w` x `h` grid (0/1 bytes,
/// row-major); 2147483647 where no filled cell reaches.
std::vector<std::uint32_t> chamfer_distance(const std::vector<std::uint8_t>& grid, std::uint64_t w,
                                            std::uint64_t h);

/// The grid with every cell flipped.
std::vector<std::uint8_t> invert_cells(const std::vector<std::uint8_t>& grid);

/// Per path: false when its first point lies inside another path (even-odd rule), else true.
std::vector<bool> outer_ring_flags(const std::vector<Path>& paths);

}  // namespace tq::contour
