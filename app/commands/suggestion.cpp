#include "app/commands/suggestion.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>

#include "core/biz/cost.hpp"
#include "core/job/preset_geometry.hpp"
#include "core/nest/nest.hpp"

namespace tq::app {

job::NestInput suggestion_input(const job::MaterialPreset& preset, std::vector<job::Instance> instances) {
  job::NestInput in = job::nest_input_from_preset(preset, std::move(instances));
  in.marginTopUm = preset.marginTopUm.value_or(preset.marginUm);
  in.marginRightUm = preset.marginRightUm.value_or(preset.marginUm);
  in.marginBottomUm = preset.marginBottomUm.value_or(preset.marginUm);
  in.marginLeftUm = preset.marginLeftUm.value_or(preset.marginUm);
  in.gutterYUm = preset.gutterYUm.value_or(preset.gutterUm);
  in.strategy = job::Strategy::Balanced;
  in.timeBudgetMs.reset();
  in.locked.clear();
  in.align = job::Align::Center;
  in.freeAngleStepDeg = 0;
  return in;
}

payloads::MaterialSuggestion suggest_for_preset(const job::MaterialPreset& preset,
                                                const std::vector<job::Instance>& instances, std::int64_t markupBp,
                                                std::int64_t setupFeeMinor, job::Cancel cancel) {
  const job::NestResult result = nest::nest(suggestion_input(preset, instances), cancel);
  const biz::CostBreakdown cost = biz::compute_job_cost(preset, result, {std::nullopt, markupBp, setupFeeMinor});
  payloads::MaterialSuggestion s;
  s.presetId = preset.id;
  s.presetName = preset.name;
  s.currency = preset.currency;
  s.materialCost = cost.materialCost;
  s.sheets = cost.totalSheets;
  s.wastePct = result.wastePct;
  // Refused geometry places nothing and lists nothing as unplaced; every piece is then counted
  // unplaced so that the preset is never offered as the cheapest fit.
  const bool refused = std::ranges::find(result.errors, job::NestError::InvalidMargin) != result.errors.end();
  s.unplaced = refused ? instances.size() : result.unplacedItems.size();
  return s;
}

std::vector<payloads::MaterialSuggestion> suggest_material_task(const std::vector<job::MaterialPreset>& presets,
                                                                const std::vector<job::Instance>& instances,
                                                                std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                                job::Cancel cancel) {
  std::vector<payloads::MaterialSuggestion> out(presets.size());
  tbb::parallel_for(std::size_t{0}, presets.size(), [&](std::size_t i) {
    out[i] = suggest_for_preset(presets[i], instances, markupBp, setupFeeMinor, cancel);
  });
  return out;
}

void sort_suggestions(std::vector<payloads::MaterialSuggestion>& list) {
  std::ranges::stable_sort(list, [](const auto& a, const auto& b) {
    const bool a_fits = a.unplaced == 0, b_fits = b.unplaced == 0;
    if (a_fits != b_fits) return a_fits;
    return a.materialCost < b.materialCost;
  });
}

std::vector<payloads::MaterialSuggestion> suggest_material(stores::PresetStore& presets,
                                                           const std::vector<job::Instance>& instances,
                                                           std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                           job::Cancel cancel) {
  auto list = suggest_material_task(stores::preset_list(presets), instances, markupBp, setupFeeMinor, cancel);
  sort_suggestions(list);
  return list;
}

}  // namespace tq::app
