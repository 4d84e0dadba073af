#pragma once
// The invariants of a nest result, checked where results are made in builds with checks
// (core/check): every copy asked for placed or reported once, every placement on a sheet of the
// result and inside the margins, and, for the rectangle nesters, no two boxes closer than the
// gutters. The true-shape nesters check their shapes themselves (core/shape). The scans are linear
// in the placements but for pairs that really lie near each other.

#include <cstdint>
#include <functional>
#include <span>

#include "core/job/records.hpp"

namespace tq::nest {

/// Calls `near(i, j)` (i < j) once for every pair of placements on one sheet whose boxes lie less
/// than `reachX` apart across and less than `reachY` apart down (with 0, boxes that share area).
void for_each_near_pair(std::span<const job::Placement> placements, std::int64_t reachX, std::int64_t reachY,
                        const std::function<void(std::size_t, std::size_t)>& near);

/// Aborts naming the invariant and the pieces when `result` breaks one: the copies asked
/// (`asked` and the input's locked placements) each placed or unplaced exactly once; every
/// placement not locked on a listed sheet and inside the margins; with `boxesApart`, no two boxes
/// (both locked excepted) closer than the gutters. A result of unusable geometry is not checked.
void check_nest_result(const job::NestInput& input, std::span<const job::Instance> asked,
                       const job::NestResult& result, bool boxesApart);

}  // namespace tq::nest
