/*
 * Re-checks a finished nest against its input: first the general nest rules, then the gap between
 * the pieces' shapes. Each unlocked placement with a mask gets that mask rebuilt in its placed
 * turn and box, and near pairs are then compared through these masks and the gutters. The first
 * pair found too close ends the check with both placements in the message.
 */
#include "core/shape/shape_check.hpp"

#include <map>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "core/check/check.hpp"
#include "core/nest/check.hpp"
#include "core/nest/nest.hpp"
#include "core/shape/overlap.hpp"

namespace tq::shape {

void check_shape_result(const job::NestInput& input, const ItemMaskMap& masks, std::int64_t cellUm,
                        const job::NestResult& result) {
  // Must come before the geometry is resolved: a result refused for its margins has no usable
  // sheet area to check against.
  if (std::find(result.errors.begin(), result.errors.end(), job::NestError::InvalidMargin) != result.errors.end()) return;
  nest::check_nest_result(input, input.instances, result, false);
  const nest::NestGeometry g = nest::resolve_geometry(input);
  // Each placement's mask as the nester turned it: from its copy's own size and turn.
  std::map<std::pair<std::string_view, std::uint32_t>, const job::Instance*> copies;
  for (const job::Instance& in : input.instances) copies.try_emplace({in.itemId, in.instanceIndex}, &in);
  using Key = std::tuple<std::string_view, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::uint16_t>;
  // The map's nodes never move, so the pointers kept in `placed` stay valid while later masks are
  // added.
  std::map<Key, ShapeMask> made;
  std::vector<const ShapeMask*> placed(result.placements.size(), nullptr);
  for (std::size_t i = 0; i < result.placements.size(); ++i) {
    const job::Placement& p = result.placements[i];
    // The null left here, as for a piece without a mask or copy, makes the placement count as its
    // full box.
    if (p.locked) continue;
    const auto item = masks.find(p.itemId);
    const auto copy = copies.find({p.itemId, p.instanceIndex});
    if (item == masks.end() || copy == copies.end()) continue;
    const job::Instance& in = *copy->second;
    // A copy listed as 300 x 200 at 90 degrees gives 200 x 300 here, whatever turn the placement
    // has.
    const PieceSize size = unturned_piece_size(in.wUm, in.hUm, in.rotationDeg, &item->second);
    const auto turn = static_cast<std::uint16_t>(p.rotationDeg % 360);
    const auto [it, fresh] = made.try_emplace(Key{p.itemId, size.w, size.h, p.wUm, p.hUm, turn});
    if (fresh) it->second = placed_mask(item->second, cellUm, size.w, size.h, turn, p.wUm, p.hUm);
    placed[i] = &it->second;
  }
  const std::vector<job::Placement>& ps = result.placements;
  nest::for_each_near_pair(ps, g.gutterX, g.gutterY, [&](std::size_t i, std::size_t j) {
    if (ps[i].locked && ps[j].locked) return;
    if (!placed_shapes_meet(ps[i], placed[i], ps[j], placed[j], cellUm, g.gutterX, g.gutterY)) return;
    check::fail("no two pieces' masks closer than the gutters",
                fmt::format("{} (sheet {} at {}, {}, {} x {}, turned {}) and {} (sheet {} at {}, {}, {} x {}, turned {}); "
                            "gutters {} and {}, cells of {}",
                            ps[i].id, ps[i].sheetIndex, ps[i].xUm, ps[i].yUm, ps[i].wUm, ps[i].hUm, ps[i].rotationDeg,
                            ps[j].id, ps[j].sheetIndex, ps[j].xUm, ps[j].yUm, ps[j].wUm, ps[j].hUm, ps[j].rotationDeg,
                            g.gutterX, g.gutterY, cellUm));
  });
}

}  // namespace tq::shape
