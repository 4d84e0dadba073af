#include "core/job/item_size.hpp"

namespace tq::job {

BoxSize visible_size(const Artwork& a) {
  if (a.transparentBoundsUm) return BoxSize{a.transparentBoundsUm->w, a.transparentBoundsUm->h};
  return BoxSize{a.physicalWUm, a.physicalHUm};
}

BoxSize item_size_in_editor(const JobItem& item, const Artwork& artwork) {
  if (item.scaleMode == ScaleMode::Explicit && item.targetWUm && item.targetHUm && *item.targetWUm != 0 &&
      *item.targetHUm != 0) {
    return BoxSize{*item.targetWUm, *item.targetHUm};
  }
  return visible_size(artwork);
}

std::optional<BoxSize> item_size_in_saved_job(const JobItem& item, const Artwork* artwork) {
  if (item.targetWUm && item.targetHUm) return BoxSize{*item.targetWUm, *item.targetHUm};
  if (artwork == nullptr) return std::nullopt;
  return visible_size(*artwork);
}

std::vector<Instance> item_instances(const JobItem& item, BoxSize size) {
  return item_instances_with_locked(item, size, {});
}

std::vector<Instance> item_instances_with_locked(const JobItem& item, BoxSize size,
                                                 std::span<const Placement> locked) {
  std::vector<Instance> out;
  out.reserve(item.quantity);
  for (const Placement& p : locked) {
    if (out.size() >= item.quantity) break;
    if (p.itemId != item.id) continue;
    out.push_back(Instance{item.id, static_cast<std::uint32_t>(out.size()), p.wUm, p.hUm, false, p.rotationDeg});
  }
  while (out.size() < item.quantity) {
    out.push_back(Instance{item.id, static_cast<std::uint32_t>(out.size()), size.wUm, size.hUm, item.allowRotate, 0});
  }
  return out;
}

}  // namespace tq::job
