// The resolved geometry of a request, the input check, placement ids and the locked-placement cap.
#include <fmt/format.h>

#include "core/nest/arith.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {

// Each side margin falls back to the common one, and the vertical gutter to gutterUm. The usable
// sizes are lengths while the limits are coordinates: a width of 1000 with margins of 10 gives
// usableWidth 980 and rightLimit 990. On a roll the height fields stay as NestGeometry sets them,
// so test roll before reading them.
NestGeometry resolve_geometry(const NestInput& input) {
  NestGeometry g;
  g.roll = !input.sheetHeightUm.has_value();
  g.top = input.marginTopUm.value_or(input.marginUm);
  g.right = input.marginRightUm.value_or(input.marginUm);
  g.bottom = input.marginBottomUm.value_or(input.marginUm);
  g.left = input.marginLeftUm.value_or(input.marginUm);
  g.gutterX = input.gutterUm;
  g.gutterY = input.gutterYUm.value_or(input.gutterUm);
  g.usableWidth = sat_sub(sat_sub(input.sheetWidthUm, g.left), g.right);
  g.rightLimit = sat_sub(input.sheetWidthUm, g.right);
  if (!g.roll) {
    g.usableHeight = sat_sub(sat_sub(*input.sheetHeightUm, g.top), g.bottom);
    g.bottomLimit = sat_sub(*input.sheetHeightUm, g.bottom);
  }
  return g;
}

// check_nest_result looks for this error and skips its checks.
NestResult invalid_geometry_result() {
  NestResult r;
  r.errors.push_back(NestError::InvalidMargin);
  return r;
}

// An empty return means the input is usable; otherwise the caller returns the result as it is.
// Margins of 60 on both sides of a width of 100 leave -20 and are refused.
std::optional<NestResult> validate_nest_input(const NestInput& input) {
  const NestGeometry g = resolve_geometry(input);
  const bool margins = g.top >= 0 && g.right >= 0 && g.bottom >= 0 && g.left >= 0;
  const bool gutters = input.gutterUm >= 0 && (!input.gutterYUm || *input.gutterYUm >= 0);
  // The usable extents are exact here: with margins ≥ 0 they can only saturate downwards.
  const bool width = g.usableWidth >= 1;
  const bool height = g.roll || g.usableHeight >= 1;
  if (margins && gutters && width && height) return std::nullopt;
  return invalid_geometry_result();
}

std::string placement_id(std::string_view itemId, std::uint32_t instanceIndex) {
  return fmt::format("pl-{}-{}", itemId, instanceIndex);
}

UnplacedItem unplaced_piece(const Instance& instance) {
  return UnplacedItem{instance.itemId, instance.instanceIndex, std::string(kPieceLargerThanSheet)};
}

// Each locked piece goes to exactly one of the two lists, in input order, so the copy count still
// balances. The highest allowed sheet index is itself kept.
LockedSplit split_locked(const NestInput& input) {
  LockedSplit split;
  split.kept.reserve(input.locked.size());
  for (const Placement& p : input.locked) {
    if (p.sheetIndex <= kMaxLockedSheetIndex) {
      split.kept.push_back(p);
    } else {
      split.unplaced.push_back(
          UnplacedItem{p.itemId, p.instanceIndex, std::string(kPieceLargerThanSheet)});
    }
  }
  return split;
}

}  // namespace tq::nest
