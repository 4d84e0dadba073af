/*
 * Resolves a preset's optional measures, either on the fly or by filling them in place, and copies
 * a preset into a nesting request.
 */
#include "core/job/preset_geometry.hpp"

namespace tq::job {
SideMargins effective_margins(const MaterialPreset& p) {
  return SideMargins{p.marginTopUm.value_or(p.marginUm), p.marginRightUm.value_or(p.marginUm),
                     p.marginBottomUm.value_or(p.marginUm), p.marginLeftUm.value_or(p.marginUm)};
}

void fill_preset_fallbacks(MaterialPreset& p) {
  // With heightUm 1000000 and no segment length, is_open_roll changes from true to false here;
  // with both absent it stays true.
  if (!p.maxSegmentLengthUm && p.heightUm) p.maxSegmentLengthUm = p.heightUm;
  for (auto* side : {&p.marginTopUm, &p.marginRightUm, &p.marginBottomUm, &p.marginLeftUm}) {
    // Tests presence, not value: an explicit margin of 0 is kept.
    if (!*side) *side = p.marginUm;
  }
  if (!p.gutterYUm) p.gutterYUm = p.gutterUm;
}

std::int64_t effective_gutter_x(const MaterialPreset& p) { return p.gutterUm; }
std::int64_t effective_gutter_y(const MaterialPreset& p) { return p.gutterYUm.value_or(p.gutterUm); }

bool is_open_roll(const MaterialPreset& p) { return !p.maxSegmentLengthUm.has_value(); }

NestInput nest_input_from_preset(const MaterialPreset& p, std::vector<Instance> instances) {
  NestInput in;
  in.instances = std::move(instances);
  in.sheetWidthUm = p.widthUm;
  // Copied while still optional, so an open roll stays without a length.
  in.sheetHeightUm = p.maxSegmentLengthUm;
  in.marginUm = p.marginUm;
  in.marginTopUm = p.marginTopUm;
  in.marginRightUm = p.marginRightUm;
  in.marginBottomUm = p.marginBottomUm;
  in.marginLeftUm = p.marginLeftUm;
  in.gutterUm = p.gutterUm;
  in.gutterYUm = p.gutterYUm;
  in.trimSegments = p.autoTrimSegments;
  return in;
}

}  // namespace tq::job
