// The shelf packer: rows left to right, rows top down, never going back to an earlier row.
#include <algorithm>
#include <numeric>

#include "core/nest/arith.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {

// The unturned orientation comes first. A square gets no second entry because turning it changes
// nothing about its box. The angle wraps, so 270 degrees turned once more becomes 0.
std::vector<Orientation> orientations_of(const Instance& instance) {
  std::vector<Orientation> out;
  out.push_back(Orientation{instance.wUm, instance.hUm, instance.rotationDeg});
  if (instance.allowRotate && instance.wUm != instance.hUm) {
    out.push_back(Orientation{instance.hUm, instance.wUm,
                              static_cast<std::uint16_t>((instance.rotationDeg + 90) % 360)});
  }
  return out;
}

namespace {

// Keeps, in order, the orientations that fit the usable area (width only on a roll).
void retain_fitting(std::vector<Orientation>& list, const NestGeometry& g) {
  std::erase_if(list, [&](const Orientation& o) {
    // The lower bounds of 1 drop pieces with a zero or negative side, which would otherwise pass
    // the upper limits.
    const bool fits = o.wUm >= 1 && o.wUm <= g.usableWidth && o.hUm >= 1 &&
                      (g.roll || o.hUm <= g.usableHeight);
    return !fits;
  });
}

bool shelf_instance_order(const Instance& a, const Instance& b) {
  if (a.hUm != b.hUm) return a.hUm > b.hUm;
  if (a.wUm != b.wUm) return a.wUm > b.wUm;
  if (a.itemId != b.itemId) return a.itemId < b.itemId;
  return a.instanceIndex < b.instanceIndex;
}

// Flattest orientation first, so the packer tries the one that adds least to the row height; equal
// heights prefer the narrower.
bool orientation_order(const Orientation& a, const Orientation& b) {
  if (a.hUm != b.hUm) return a.hUm < b.hUm;
  return a.wUm < b.wUm;
}

}  // namespace

NestResult shelf_pack(const NestInput& input) {
  if (auto invalid = validate_nest_input(input)) return std::move(*invalid);
  const NestGeometry g = resolve_geometry(input);

  std::vector<std::size_t> order(input.instances.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return shelf_instance_order(input.instances[a], input.instances[b]);
  });

  LockedSplit locked = split_locked(input);
  std::vector<Placement> placements = std::move(locked.kept);
  placements.reserve(placements.size() + input.instances.size());
  std::vector<UnplacedItem> unplaced = std::move(locked.unplaced);
  std::vector<NestError> errors;

  std::uint32_t sheet = 0;
  // The open row is described by x, rowY and rowHeight: x is the next free left edge with the
  // gutter already added, and rowHeight stays 0 until a piece lands in the row.
  std::int64_t x = g.left;
  std::int64_t rowHeight = 0;
  std::int64_t rowY = g.top;
  for (const Placement& p : placements) rowY = std::max(rowY, sat_add(sat_add(p.yUm, p.hUm), g.gutterY));

  for (std::size_t index : order) {
    const Instance& inst = input.instances[index];
    std::vector<Orientation> kept = orientations_of(inst);
    retain_fitting(kept, g);
    if (kept.empty()) {
      unplaced.push_back(unplaced_piece(inst));
      // The error kind is listed once, however many pieces are too large; each piece still gets
      // its own unplaced entry.
      if (std::find(errors.begin(), errors.end(), NestError::PieceLargerThanSheet) == errors.end()) {
        errors.push_back(NestError::PieceLargerThanSheet);
      }
      continue;
    }
    std::stable_sort(kept.begin(), kept.end(), orientation_order);

    const Orientation* chosen = nullptr;
    for (const Orientation& o : kept) {
      // On a roll only the width limits the row, since the sheet has no fixed bottom.
      if (sat_add(x, o.wUm) <= g.rightLimit && (g.roll || sat_add(rowY, o.hUm) <= g.bottomLimit)) {
        chosen = &o;
        break;
      }
    }
    if (!chosen) {
      chosen = &kept.front();
      // A row without pieces is not skipped over. With rowY 10000, rowHeight 200000 and gutterY
      // 5000 the next row starts at 215000.
      if (rowHeight > 0) rowY = sat_add(rowY, sat_add(rowHeight, g.gutterY));
      if (!g.roll && sat_add(rowY, chosen->hUm) > g.bottomLimit) {
        ++sheet;
        rowY = g.top;
      }
      x = g.left;
      rowHeight = 0;
    }
    placements.push_back(Placement{placement_id(inst.itemId, inst.instanceIndex), inst.itemId,
                                   inst.instanceIndex, sheet, x, rowY, chosen->wUm, chosen->hUm,
                                   chosen->rotationDeg, false});
    rowHeight = std::max(rowHeight, chosen->hUm);
    // Pieces are sorted tallest first, yet a turned piece can be higher than the row so far, hence
    // the maximum above; x 10000, width 100000 and gutterX 3000 lead to 113000.
    x = sat_add(x, sat_add(chosen->wUm, g.gutterX));
  }
  return build_nest_result(input, std::move(placements), std::move(unplaced), std::move(errors));
}

}  // namespace tq::nest
