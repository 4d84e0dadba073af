#pragma once
// The overlap check: which placements of a layout collide by their shapes, not by their boxes.

#include <optional>
#include <string>
#include <vector>

#include "core/job/records.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::shape {

/// Per placement, in list order: its item's mask turned by its rotation, or nothing when the map
/// has no mask for the item (the placement then covers its whole box).
std::vector<std::optional<ShapeMask>> placement_masks(const std::vector<job::Placement>& placements,
                                                      const ItemMaskMap& masks);

/// The ids of every placement that shares an occupied sample point with another placement on the
/// same sheet, each once, in ascending byte order. `resolutionUm` is both the sample distance and
/// the cell size of the masks; below 1 nothing is checked.
std::vector<std::string> find_overlaps(const std::vector<job::Placement>& placements,
                                       const ItemMaskMap& masks, std::int64_t resolutionUm);

}  // namespace tq::shape
