#pragma once
// The entry of true-shape nesting: raster runs over repeated tiles, fixed order kinds per angle
// step and shuffled orders while the budget lasts; the best result by `is_better_result` wins.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/job/records.hpp"
#include "core/shape/raster_nest.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::shape {

/// One run of the raster nester in the search.
struct ShapeCandidate {
  std::uint16_t angleStepDeg = 0;
  OrderKind orderKind = OrderKind::Area;
  std::uint64_t seed = 0;
  bool operator==(const ShapeCandidate&) const = default;
};

/// The instances of an input grouped by item, in first-seen order, each group in input order.
/// Nothing when there are no instances or when copies of one item differ in size, rotation
/// permission or rotation.
using InstanceGroups = std::vector<std::vector<job::Instance>>;
std::optional<InstanceGroups> group_instances_by_item(const std::vector<job::Instance>& instances);

/// The angle steps candidates are made for.
std::vector<std::uint16_t> shape_angle_steps(std::uint16_t freeAngleStepDeg, bool freeAngles);

/// Divisors q of g, from g down, with 2 <= n / q <= 12; at most 3.
std::vector<std::uint64_t> tile_divisors(std::uint64_t g, std::uint64_t n);

/// One share of every group: size / q copies, renumbered from 0, with the first copy's box.
std::vector<job::Instance> tile_instances(const InstanceGroups& groups, std::uint64_t q);

/// Per step, the order kinds 0 to 4 with seed 0 (only kind 0 for a large job).
std::vector<ShapeCandidate> shape_candidates(const std::vector<std::uint16_t>& steps, bool largeJob);

/// Runs the search and returns the best result; blocks until done. `cellUm` is at least 1. Once
/// `cancel` is requested no run starts and those running stop early: the result is then only to
/// be dropped.
job::NestResult shape_nest(const job::NestInput& input, const ItemMaskMap& masks, std::int64_t cellUm,
                           std::chrono::milliseconds budget, bool freeAngles, job::Cancel cancel = {});

}  // namespace tq::shape
