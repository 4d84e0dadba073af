#include "core/job/preset_geometry.hpp"

namespace tq::job {
namespace {
template <class R>
SideMargins margins_of(const R& r) {
  return SideMargins{r.marginTopUm.value_or(r.marginUm), r.marginRightUm.value_or(r.marginUm),
                     r.marginBottomUm.value_or(r.marginUm), r.marginLeftUm.value_or(r.marginUm)};
}
}  // namespace

SideMargins effective_margins(const MaterialPreset& p) { return margins_of(p); }
SideMargins effective_margins(const NestInput& in) { return margins_of(in); }

std::int64_t effective_gutter_x(const MaterialPreset& p) { return p.gutterUm; }
std::int64_t effective_gutter_y(const MaterialPreset& p) { return p.gutterYUm.value_or(p.gutterUm); }
std::int64_t effective_gutter_y(const NestInput& in) { return in.gutterYUm.value_or(in.gutterUm); }

bool is_open_roll(const MaterialPreset& p) { return !p.maxSegmentLengthUm.has_value(); }

NestInput nest_input_from_preset(const MaterialPreset& p, std::vector<Instance> instances) {
  const SideMargins m = effective_margins(p);
  NestInput in;
  in.instances = std::move(instances);
  in.sheetWidthUm = p.widthUm;
  in.sheetHeightUm = p.maxSegmentLengthUm;
  in.marginUm = p.marginUm;
  in.marginTopUm = m.top;
  in.marginRightUm = m.right;
  in.marginBottomUm = m.bottom;
  in.marginLeftUm = m.left;
  in.gutterUm = p.gutterUm;
  in.gutterYUm = effective_gutter_y(p);
  in.trimSegments = p.autoTrimSegments;
  return in;
}

}  // namespace tq::job
