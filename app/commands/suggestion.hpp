#pragma once
// suggest_material: the job's pieces nested once on every stored preset and the material each
// nest uses priced, so that the operator sees where the job is cheapest. The nester and the cost
// model do the work; this file builds their inputs and orders the answers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/payloads/replies.hpp"
#include "app/stores/presets.hpp"
#include "app/stores/stores.hpp"
#include "core/job/cancel.hpp"
#include "core/job/records.hpp"

namespace tq::app {

/// The nesting request of one preset's suggestion: the preset's sheet, its margins and row gap
/// with their fallbacks written out, "balanced", centred rows.
job::NestInput suggestion_input(const job::MaterialPreset& preset, std::vector<job::Instance> instances);
/// One preset's suggestion. A preset whose geometry the nester refuses counts every piece as
/// unplaced, so that it never reads as the cheapest fit.
payloads::MaterialSuggestion suggest_for_preset(const job::MaterialPreset& preset,
                                                const std::vector<job::Instance>& instances, std::int64_t markupBp,
                                                std::int64_t setupFeeMinor, job::Cancel cancel = {});
/// How many nests of `pieces` pieces may run at the same time when one nest may take at most
/// `pieceLimit` pieces (job::check_nest_pieces): as many as together stay within it, at least one.
std::size_t nests_at_once(std::size_t pieces, std::uint64_t pieceLimit);
/// One suggestion per preset, in list order: the presets nested in parallel, `nests_at_once` at a
/// time, so that together they take no more memory than the one nest `pieceLimit` allows.
std::vector<payloads::MaterialSuggestion> suggest_material_task(const std::vector<job::MaterialPreset>& presets,
                                                                const std::vector<job::Instance>& instances,
                                                                std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                                std::uint64_t pieceLimit, job::Cancel cancel = {});
/// Those that hold every piece first, then ascending material cost; stable.
void sort_suggestions(std::vector<payloads::MaterialSuggestion>& list);

/// The command: the stored presets copied, nested on the blocking pool, sorted.
std::vector<payloads::MaterialSuggestion> suggest_material(stores::PresetStore& presets,
                                                           const std::vector<job::Instance>& instances,
                                                           std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                           std::uint64_t pieceLimit, job::Cancel cancel = {});

}  // namespace tq::app
