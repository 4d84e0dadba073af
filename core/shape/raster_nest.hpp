#pragma once
// True-shape nesting on occupancy masks: the raster nester (one deterministic run) and the search
// driver that runs it over tiles, order kinds and shuffled orders and keeps the best result.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/job/cancel.hpp"
#include "core/job/records.hpp"
#include "core/shape/raster_grid.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::shape {

/// Order kinds of the raster nester, numbered as the search counts them: area, longest side,
/// height, width (each largest first), area interleaved by item, area shuffled with the seed.
enum class OrderKind : std::uint64_t {
  Area = 0,
  LongestSide = 1,
  Height = 2,
  Width = 3,
  AreaByItem = 4,
  AreaShuffled = 5,
};
inline constexpr std::uint64_t kOrderKinds = 6;

/// The rows of the grid of an open roll.
inline constexpr std::uint64_t kRollGridRows = 65536;

/// True when instance a comes before b under the order kind (by item and shuffled compare like
/// area).
bool compare_by_sort_mode(OrderKind kind, const job::Instance& a, const job::Instance& b);

/// The bounding box of a `baseW` x `baseH` piece turned by `deg` whole degrees.
struct TurnedBox {
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool operator==(const TurnedBox&) const = default;
};
TurnedBox rotated_box(std::int64_t baseW, std::int64_t baseH, std::uint16_t deg);

/// One run: the pieces in the order of `orderKind` (seed read by the shuffled kind only), each at the first
/// free grid position over sheets, rows, then columns, in its own rotation, the other quarter
/// turns when allowed and, with `angleStepDeg` of 5 or more, free angles of items with a mask.
/// Once `cancel` is requested no further piece is placed: the result is then only to be dropped.
job::NestResult raster_nest(const job::NestInput& input, const ItemMaskMap& masks, std::int64_t cellUm,
                            OrderKind orderKind, std::uint64_t seed, std::uint16_t angleStepDeg,
                            job::Cancel cancel = {});

/// The mask variants of every piece of an input for one angle step, made in parallel once and then
/// read by any number of runs on that input, at once or one after the other.
struct PreparedPieces;
std::shared_ptr<const PreparedPieces> prepare_pieces(const job::NestInput& input, const ItemMaskMap& masks,
                                                     std::int64_t cellUm, std::uint16_t angleStepDeg,
                                                     job::Cancel cancel = {});

/// The run above with the pieces made by `prepare_pieces` for this input, its masks, cell size and
/// angle step; the same result.
job::NestResult raster_nest(const job::NestInput& input, const PreparedPieces& prepared, OrderKind orderKind,
                            std::uint64_t seed, job::Cancel cancel = {});

}  // namespace tq::shape
