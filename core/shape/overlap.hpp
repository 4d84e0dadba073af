#pragma once
// The overlap check: which placements of a layout collide by their shapes, not by their boxes; and
// the test of two placed shapes against each other that it and the invariant checks of true-shape
// results share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/job/records.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::shape {

/// Per placement, in list order: its item's mask as the placement prints it (`placed_mask` at the
/// placement's turn and box, the piece's size told from the box and the mask), or nothing when
/// the map has no mask for the item (the placement then covers its whole box).
std::vector<std::optional<ShapeMask>> placement_masks(const std::vector<job::Placement>& placements,
                                                      const ItemMaskMap& masks, std::int64_t cellUm);

/// Whether two placed shapes come closer than the gutters: an occupied cell of one and one of the
/// other, each cut to its placement's box, less than `gutterX` apart across and less than
/// `gutterY` apart down (with gutters of 0: sharing area). A placement without a mask is its box.
bool placed_shapes_meet(const job::Placement& a, const ShapeMask* ma, const job::Placement& b, const ShapeMask* mb,
                        std::int64_t cellUm, std::int64_t gutterX, std::int64_t gutterY);

/// The ids of every placement whose shape shares area with another placement's on the same sheet,
/// each once, in ascending byte order. `resolutionUm` is the cell size of the masks; below 1
/// nothing is checked.
std::vector<std::string> find_overlaps(const std::vector<job::Placement>& placements,
                                       const ItemMaskMap& masks, std::int64_t resolutionUm);

}  // namespace tq::shape
