#pragma once
// compute_cost and export_csv_report: the cost model's inputs gathered from the settings (prices
// and consumption rates) and from the loaded artworks (ink coverage, estimated once per artwork
// on its preview raster and kept in AppState), then priced by core/biz.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "app/payloads/command_args.hpp"
#include "app/payloads/replies.hpp"
#include "app/state/app_state.hpp"
#include "app/stores/stores.hpp"
#include "core/biz/cost.hpp"

namespace tq::app {

/// The consumables of the cost model: the settings' prices and rates, the density bars, and the
/// ink coverage of every item whose artwork is loaded (estimated when not cached yet).
biz::ConsumableInputs build_cost_inputs(stores::SettingsStore& settings, AppState& state,
                                        const payloads::ItemArtworkMap& itemArtwork, bool whiteEnabled,
                                        const std::optional<std::int64_t>& densityBarsUm);

/// compute_cost.
biz::CostBreakdown cost_for_job_request(stores::SettingsStore& settings, AppState& state,
                                        const job::MaterialPreset& preset, const job::NestResult& nest,
                                        std::int64_t markupBp, std::int64_t setupFeeMinor, bool whiteEnabled,
                                        const payloads::ItemArtworkMap& itemArtwork,
                                        const std::optional<std::int64_t>& densityBarsUm);

/// Item id -> its artwork's name, for the items whose artwork is loaded; `artworks` locked.
std::map<std::string, std::string> item_name_map(const payloads::ItemArtworkMap& itemArtwork,
                                                 const LoadedArtworks& artworks);

/// export_csv_report: the same breakdown written as the CSV cost report to `path` (its file name
/// fitted to the file system like the sheets', `fitted_report_path`); the system's
/// text when it cannot be written.
std::expected<void, std::string> export_cost_report(stores::SettingsStore& settings, AppState& state,
                                                    const job::MaterialPreset& preset, const job::NestResult& nest,
                                                    std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                    bool whiteEnabled, const payloads::ItemArtworkMap& itemArtwork,
                                                    const std::optional<std::int64_t>& densityBarsUm,
                                                    const std::string& path);

}  // namespace tq::app
