#pragma once
// The invariants of a true-shape result, checked where the nesters make one in builds with checks
// (core/check): the counts and margins every nest keeps (core/nest/check.hpp), and no two pieces'
// masks, each as the print lays its piece and cut to the piece's box, closer than the gutters.

#include <cstdint>

#include "core/job/records.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::shape {

/// Aborts naming the invariant and the pieces when `result`, made from `input` and `masks` with
/// cells of `cellUm`, breaks one. Locked placements count as their boxes; two locked ones are not
/// compared.
void check_shape_result(const job::NestInput& input, const ItemMaskMap& masks, std::int64_t cellUm,
                        const job::NestResult& result);

}  // namespace tq::shape
