/*
 * Ranks material presets for a set of pieces by nesting the pieces on each preset and pricing the
 * result. The presets run in parallel waves whose width depends on the number of pieces, each
 * result lands in the slot of its preset, and the list is sorted once all waves are done. Every
 * preset is nested with the same search settings, so the results differ by material and geometry
 * alone.
 */
#include "app/commands/suggestion.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "core/biz/cost.hpp"
#include "core/job/preset_geometry.hpp"
#include "core/nest/nest.hpp"

namespace tq::app {

// A side without its own margin takes the common one: with a common margin of 5000 and a top
// margin of 12000, the top gets 12000 and the other three sides 5000. The vertical gutter falls
// back in the same way.
job::NestInput suggestion_input(const job::MaterialPreset& preset, std::vector<job::Instance> instances) {
  job::NestInput in = job::nest_input_from_preset(preset, std::move(instances));
  in.marginTopUm = preset.marginTopUm.value_or(preset.marginUm);
  in.marginRightUm = preset.marginRightUm.value_or(preset.marginUm);
  in.marginBottomUm = preset.marginBottomUm.value_or(preset.marginUm);
  in.marginLeftUm = preset.marginLeftUm.value_or(preset.marginUm);
  in.gutterYUm = preset.gutterYUm.value_or(preset.gutterUm);
  // From here on the values are fixed, overriding whatever the preset conversion filled in, so
  // that no preset gets more search time or a different strategy than another.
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

// With a limit of 1000, 300 pieces allow 3 nests at once. 5000 pieces divide to 0 and are raised
// to 1, so work still advances; an empty list counts as one piece, which avoids dividing by zero.
std::size_t nests_at_once(std::size_t pieces, std::uint64_t pieceLimit) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, pieceLimit / std::max<std::size_t>(1, pieces)));
}

std::vector<payloads::MaterialSuggestion> suggest_material_task(const std::vector<job::MaterialPreset>& presets,
                                                                const std::vector<job::Instance>& instances,
                                                                std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                                std::uint64_t pieceLimit, job::Cancel cancel) {
  std::vector<payloads::MaterialSuggestion> out(presets.size());
  const std::size_t wave = nests_at_once(instances.size(), pieceLimit);
  // Each wave finishes before the next starts, which bounds the pieces being nested together.
  // Seven presets in waves of 3 run as 0 to 2, 3 to 5, then 6 alone.
  for (std::size_t from = 0; from < presets.size(); from += wave) {
    const std::size_t to = std::min(presets.size(), from + wave);
    tbb::parallel_for(from, to, [&](std::size_t i) {
      // Isolated, so that a thread waiting inside this nest never starts a preset of the next wave.
      tbb::this_task_arena::isolate([&] { out[i] = suggest_for_preset(presets[i], instances, markupBp, setupFeeMinor, cancel); });
    });
  }
  return out;
}

void sort_suggestions(std::vector<payloads::MaterialSuggestion>& list) {
  // Presets that place everything come first, then the cheaper: costs of 500 with 2 unplaced, 900
  // and 700 order as 700, 900, 500. The sort is stable, so equal entries keep the order of the
  // preset list.
  std::ranges::stable_sort(list, [](const auto& a, const auto& b) {
    const bool a_fits = a.unplaced == 0, b_fits = b.unplaced == 0;
    if (a_fits != b_fits) return a_fits;
    return a.materialCost < b.materialCost;
  });
}

std::vector<payloads::MaterialSuggestion> suggest_material(stores::PresetStore& presets,
                                                           const std::vector<job::Instance>& instances,
                                                           std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                           std::uint64_t pieceLimit, job::Cancel cancel) {
  auto list = suggest_material_task(stores::preset_list(presets), instances, markupBp, setupFeeMinor, pieceLimit, cancel);
  sort_suggestions(list);
  return list;
}

}  // namespace tq::app
