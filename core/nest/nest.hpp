#pragma once
// Rectangle nesting: the entry `nest`, the shelf and maxrects packers, the multi-order search and
// grouped runs, and the steps every nester shares (the input check with the resolved geometry,
// placement ids, the unplaced reason, the finishing step, the comparison and ordering of results).
// It takes the job records and returns results; it knows nothing of files, the shell or the state.
// Parallel work runs with oneTBB in the task arena the caller runs in (the default arena when the
// caller is not in one); a waiting caller helps run tasks, so nested calls never deadlock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/job/cancel.hpp"
#include "core/job/records.hpp"
#include "core/nest/arith.hpp"

namespace tq::nest {

using job::Instance;
using job::NestError;
using job::NestGroup;
using job::NestInput;
using job::NestResult;
using job::Placement;
using job::Sheet;
using job::UnplacedItem;

// ---- Resolved geometry and the input check ----------------------------------------------------

/// The geometry of a NestInput with every fallback applied. On a roll the sheet-only fields
/// (usableHeight, bottomLimit) are 0.
struct NestGeometry {
  bool roll = true;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  std::int64_t left = 0;
  std::int64_t gutterX = 0;
  std::int64_t gutterY = 0;
  std::int64_t usableWidth = 0;
  std::int64_t usableHeight = 0;
  std::int64_t rightLimit = 0;   // no piece may reach past this x
  std::int64_t bottomLimit = 0;  // sheets only: no piece may reach below this y
};

/// Resolves the geometry without judging it (differences saturate at the 64-bit limits).
NestGeometry resolve_geometry(const NestInput& input);

/// Absent when the geometry is usable, else the invalid-geometry result.
std::optional<NestResult> validate_nest_input(const NestInput& input);

/// The result of unusable geometry: nothing placed, errors holding only invalidMargin.
NestResult invalid_geometry_result();

// ---- Placement ids, unplaced pieces, locked placements ----------------------------------------

/// The reason text the packers give a copy that fits on no sheet (capital P).
inline constexpr std::string_view kPieceLargerThanSheet = "PieceLargerThanSheet";

/// "pl-{itemId}-{instanceIndex}".
std::string placement_id(std::string_view itemId, std::uint32_t instanceIndex);

/// The unplaced entry of a copy that fits on no sheet.
UnplacedItem unplaced_piece(const Instance& instance);

/// The highest sheet index a locked placement may carry. A locked placement beyond it (a
/// hand-edited job) would make the nesters list or open that many sheets; it is reported as not
/// placeable instead.
inline constexpr std::uint32_t kMaxLockedSheetIndex = 9999;

/// The locked placements of an input split into those the nesters keep (in their order) and the
/// unplaced entries of those whose sheet index exceeds kMaxLockedSheetIndex.
struct LockedSplit {
  std::vector<Placement> kept;
  std::vector<UnplacedItem> unplaced;
};
LockedSplit split_locked(const NestInput& input);

// ---- Finishing a packer's output --------------------------------------------------------------

/// Finishes a nester's raw output: adds pieceLargerThanSheet when pieces are unplaced, aligns the
/// rows ("center"/"right"), lists one sheet per index up to the highest used one with used area
/// and height, and computes the waste. groupBoundariesUm of the result is empty.
NestResult build_nest_result(const NestInput& input, std::vector<Placement> placements,
                             std::vector<UnplacedItem> unplaced, std::vector<NestError> errors);

/// Σ widthUm × heightUm over the sheets, exactly.
i128 total_sheet_area(std::span<const Sheet> sheets);

// ---- Comparing and ordering -------------------------------------------------------------------

/// True when `candidate` is strictly better than `best`: fewer unplaced pieces, then a smaller
/// total sheet area, then fewer sheets, then a smaller waste (a NaN never wins).
bool is_better_result(const NestResult& candidate, const NestResult& best);

/// A sort key: a pair compared first number first, ascending (the keys negate to sort largest
/// first).
using SortKeyValue = std::pair<std::int64_t, std::int64_t>;
using SortKey = SortKeyValue (*)(const Instance&);

SortKeyValue sort_key_area(const Instance& instance);          // (−w×h saturating, −h)
SortKeyValue sort_key_longest_side(const Instance& instance);  // (−max(w, h), −min(w, h))
SortKeyValue sort_key_height(const Instance& instance);        // (−h, −w)
SortKeyValue sort_key_width(const Instance& instance);         // (−w, −h)

/// The keys `nest` searches with, in order: area, longest side, height, width.
inline constexpr std::array<SortKey, 4> kNestSortKeys = {sort_key_area, sort_key_longest_side,
                                                         sort_key_height, sort_key_width};

/// True when instance a comes before instance b under `key`: the key pair ascending, then itemId
/// ascending as bytes, then instanceIndex ascending.
bool key_order(SortKey key, const Instance& a, const Instance& b);

/// The indices 0 … n−1 of `instances`, stably sorted by key_order for `key`.
std::vector<std::size_t> sorted_by_key(std::span<const Instance> instances, SortKey key);

/// Shuffles `list` in place with Fisher–Yates steps driven by a 64-bit linear congruential
/// generator seeded with `seed`; the same seed always gives the same permutation.
template <class T>
void try_shuffle(std::span<T> list, std::uint64_t seed) {
  const std::size_t n = list.size();
  if (n <= 1) return;
  std::uint64_t state = 1 + seed * 0x9E3779B97F4A7C15ULL;
  for (std::size_t j = n; j >= 2; --j) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t r = static_cast<std::size_t>((state >> 33) % j);
    using std::swap;
    swap(list[j - 1], list[r]);
  }
}
template <class T>
void try_shuffle(std::vector<T>& list, std::uint64_t seed) {
  try_shuffle(std::span<T>(list), seed);
}

// ---- Packers and searches ---------------------------------------------------------------------

/// One allowed box of a piece.
struct Orientation {
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  std::uint16_t rotationDeg = 0;
  bool operator==(const Orientation&) const = default;
};

/// The own orientation, and the quarter-turned one when allowRotate is true and w ≠ h.
std::vector<Orientation> orientations_of(const Instance& instance);

/// Packs rows left to right, rows top down, on a roll or on sheets, never going back.
NestResult shelf_pack(const NestInput& input);

/// How maxrects scores a free rectangle for a piece.
enum class FitHeuristic : std::uint8_t { BestShortSide = 0, BestArea = 1, BestLongSide = 2 };

/// Places the instances in `order` (indices into input.instances) on sheets with the
/// maximal-rectangles method. The input must describe sheets.
NestResult maxrects_pack(const NestInput& input, std::span<const std::size_t> order,
                         FitHeuristic heuristic);

/// A wall-clock budget of the timed search. Absent: no randomised tries.
using SearchBudget = std::optional<std::chrono::milliseconds>;

/// A budget of `ms` milliseconds, saturating where the clock could not represent it.
std::chrono::milliseconds budget_from_ms(std::uint64_t ms);

/// One candidate of the search: an order with a heuristic.
struct Candidate {
  std::vector<std::size_t> order;
  FitHeuristic heuristic = FitHeuristic::BestShortSide;
};

/// For each key in order, the key's order with heuristics 0, 1, 2.
std::vector<Candidate> candidate_orders(const NestInput& input, std::span<const SortKey> keys);

/// The number of randomised tries a search makes at most.
inline constexpr std::uint32_t kMaxTries = 512;

/// One randomised maxrects run: the first key's order shuffled with seed `tryNumber`, heuristic
/// tryNumber mod 3.
NestResult randomized_try(const NestInput& input, std::span<const SortKey> keys,
                          std::uint32_t tryNumber);

/// Runs the fixed candidates in parallel and keeps the best; with a budget, then batches of
/// randomised tries (as many per batch as the arena has threads) until the budget is spent or
/// kMaxTries tries are made.
/// Once `cancel` is requested, no run starts and those running stop early: the result is then
/// only to be dropped.
NestResult search_orders(const NestInput& input, std::span<const SortKey> keys,
                         SearchBudget budget, job::Cancel cancel = {});

/// The budget `nest` gives "best30s" when the input names none.
inline constexpr std::uint64_t kDefaultBudgetMs = 30000;

/// The entry: shelf packer on rolls and for "fast" sheets without locked placements, else the
/// multi-order search (timed for "best30s"). Never fails: problems are reported in the result.
/// Once `cancel` is requested the search ends early with a result only to be dropped.
NestResult nest(const NestInput& input, job::Cancel cancel = {});

/// Free space above every stacked group block.
inline constexpr std::int64_t kGroupSpacingUm = 4000;

/// The instances of all groups, group by group.
std::vector<Instance> flatten_group_instances(std::span<const NestGroup> groups);

/// Nests every group as a block of its own and stacks the blocks down the roll or the sheets;
/// the input's own instances are not used. Once `cancel` is requested the nests end early with a
/// result only to be dropped.
NestResult nest_groups(const NestInput& input, std::span<const NestGroup> groups, job::Cancel cancel = {});

}  // namespace tq::nest
