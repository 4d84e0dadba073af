// Grouped nesting: each group is nested as a block of its own and the blocks are stacked down
// the roll or the sheets in group order, 4000 µm of free space above each.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/nest/arith.hpp"
#include "core/check/check.hpp"
#include "core/nest/check.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {

std::vector<Instance> flatten_group_instances(std::span<const NestGroup> groups) {
  std::vector<Instance> out;
  for (const NestGroup& g : groups) out.insert(out.end(), g.instances.begin(), g.instances.end());
  return out;
}

namespace {

struct GroupBlock {
  std::vector<Placement> placements;
  std::int64_t height = 0;    // H
  std::uint32_t ownSheets = 0;  // k: 0 for a stacked block
};

// Where stacking may begin on each sheet: below every locked piece of the sheet, one row gap
// further down.
class SheetStarts {
 public:
  SheetStarts(std::span<const Placement> locked, const NestGeometry& g) : top_(g.top) {
    for (const Placement& p : locked) {
      const std::int64_t below = sat_add(sat_add(p.yUm, p.hUm), g.gutterY);
      auto [it, fresh] = starts_.try_emplace(p.sheetIndex, std::max(g.top, below));
      if (!fresh) it->second = std::max(it->second, below);
    }
  }
  std::int64_t start(std::uint32_t sheet) const {
    auto it = starts_.find(sheet);
    return it == starts_.end() ? top_ : it->second;
  }
  bool has_locked(std::uint32_t sheet) const { return starts_.contains(sheet); }
  // True when one of the sheets first … first + count − 1 carries a locked piece.
  bool any_locked(std::uint32_t first, std::uint32_t count) const {
    auto it = starts_.lower_bound(first);
    return it != starts_.end() && it->first - first < count;
  }

 private:
  std::int64_t top_;
  std::map<std::uint32_t, std::int64_t> starts_;
};

}  // namespace

NestResult nest_groups(const NestInput& input, std::span<const NestGroup> groups, job::Cancel cancel) {
  if (auto invalid = validate_nest_input(input)) return std::move(*invalid);
  if (groups.size() < 2) {
    NestInput flat = input;
    flat.instances = flatten_group_instances(groups);
    return nest(flat, cancel);
  }
  const NestGeometry g = resolve_geometry(input);

  std::vector<UnplacedItem> unplaced;
  std::vector<GroupBlock> blocks;
  blocks.reserve(groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    NestInput run = input;
    run.sheetHeightUm.reset();
    run.instances = groups[gi].instances;
    run.locked.clear();
    NestResult r = nest(run, cancel);
    GroupBlock block;
    if (!r.placements.empty()) {
      std::int64_t lowest = kI64Min;
      for (const Placement& p : r.placements) lowest = std::max(lowest, sat_add(p.yUm, p.hUm));
      block.height = sat_sub(lowest, g.top);
    }
    const bool tooTall =
        !g.roll && static_cast<i128>(g.top) + g.bottom + kGroupSpacingUm + block.height >
                       *input.sheetHeightUm;
    if (tooTall) {
      run.sheetHeightUm = input.sheetHeightUm;
      r = nest(run, cancel);
      std::uint32_t highest = 0;
      for (const Placement& p : r.placements) highest = std::max(highest, p.sheetIndex);
      block.ownSheets = r.placements.empty() ? 1 : highest + 1;
      block.height = 0;
    }
    for (Placement& p : r.placements) p.id = fmt::format("g{}-{}", gi, p.id);
    block.placements = std::move(r.placements);
    unplaced.insert(unplaced.end(), std::make_move_iterator(r.unplacedItems.begin()),
                    std::make_move_iterator(r.unplacedItems.end()));
    blocks.push_back(std::move(block));
  }

  LockedSplit locked = split_locked(input);
  const SheetStarts starts(locked.kept, g);
  std::vector<Placement> placements = std::move(locked.kept);
  unplaced.insert(unplaced.begin(), std::make_move_iterator(locked.unplaced.begin()),
                  std::make_move_iterator(locked.unplaced.end()));
  std::vector<std::int64_t> boundaries;
  std::uint32_t sheet = 0;
  std::int64_t cursor = starts.start(0);
  std::uint32_t stackedOnSheet = 0;

  // A stacked block fits below the cursor when it stays above the bottom limit.
  auto fits = [&](std::int64_t at, std::int64_t height) {
    return g.roll || static_cast<i128>(at) + kGroupSpacingUm + height + g.bottom <= *input.sheetHeightUm;
  };

  for (GroupBlock& block : blocks) {
    if (block.ownSheets == 0) {
      if (!fits(cursor, block.height)) {
        // Move on until a sheet has room below its locked pieces; a sheet without locked pieces
        // always has, since the block was judged to fit on an empty sheet.
        do {
          ++sheet;
          cursor = starts.start(sheet);
        } while (!fits(cursor, block.height));
        stackedOnSheet = 1;
      } else if (stackedOnSheet > 0) {
        boundaries.push_back(cursor - g.gutterY / 2);
        ++stackedOnSheet;
      } else {
        stackedOnSheet = 1;
      }
      const std::int64_t shift = sat_add(sat_sub(cursor, g.top), kGroupSpacingUm);
      for (Placement& p : block.placements) {
        p.yUm = sat_add(p.yUm, shift);
        p.sheetIndex = sheet;
        placements.push_back(std::move(p));
      }
      cursor = sat_add(cursor, sat_add(sat_add(block.height, kGroupSpacingUm), g.gutterY));
    } else {
      if (stackedOnSheet > 0) ++sheet;
      // A block on sheets of its own never lands on sheets that carry locked pieces.
      while (starts.any_locked(sheet, block.ownSheets)) ++sheet;
      for (Placement& p : block.placements) {
        p.sheetIndex += sheet;
        placements.push_back(std::move(p));
      }
      sheet += block.ownSheets;
      stackedOnSheet = 0;
      cursor = starts.start(sheet);
    }
  }

  NestInput finish = input;
  finish.align = job::Align::Left;
  finish.instances.clear();
  finish.locked.clear();
  NestResult result = build_nest_result(finish, std::move(placements), std::move(unplaced), {});
  result.groupBoundariesUm = std::move(boundaries);
  if constexpr (check::kEnabled) {
    if (!cancel.requested()) check_nest_result(input, flatten_group_instances(groups), result, true);
  }
  return result;
}

}  // namespace tq::nest
