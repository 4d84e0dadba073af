/*
 * Gathers the price and rate settings plus each item's ink coverage, and prices a nest with them.
 * The CSV export calls the same pricing function as the plain cost request, so both give the same
 * figures for equal arguments and state. Results are keyed by item id, while ink coverage is
 * cached in AppState by artwork id and shared by the items that use the artwork.
 */
#include "app/commands/cost.hpp"

#include "app/commands/previews.hpp"
#include "app/naming/export_name.hpp"
#include "app/stores/file_text.hpp"
#include "app/stores/settings.hpp"
#include "core/biz/cost_report.hpp"
#include "core/biz/ink_coverage.hpp"

namespace tq::app {

biz::ConsumableInputs build_cost_inputs(stores::SettingsStore& settings, AppState& state,
                                        const payloads::ItemArtworkMap& itemArtwork, bool whiteEnabled,
                                        const std::optional<std::int64_t>& densityBarsUm) {
  const auto s = stores::snapshot_settings(settings);
  // Gathered before the coverage lock below is taken, so this lookup does not run under it.
  const auto rasters = preview_rasters_for_items(state, itemArtwork);
  biz::ConsumableInputs in;
  {
    // Held through the estimates, so two concurrent requests cannot both estimate the same
    // artwork.
    auto cache = state.ink_coverage.lock();
    for (const auto& [item, artwork] : itemArtwork) {
      const auto raster = rasters.find(item);
      // An item without a preview raster gets no coverage entry at all, which is not the same as
      // an entry of zero.
      if (raster == rasters.end()) continue;
      // operator[] inserts a null pointer for a new artwork and the test below fills it. Ten items
      // placing one artwork therefore cost one estimate and give ten entries in the result.
      auto& entry = (*cache)[artwork];
      if (!entry) {
        const auto& r = *raster->second;
        entry = std::make_shared<const biz::InkCoverage>(biz::estimate_ink_coverage(r.width, r.height, r.pixels));
      }
      in.coverage.emplace(item, *entry);
    }
  }
  in.densityBarsUm = densityBarsUm;
  in.rates = s.rates;
  in.whiteEnabled = whiteEnabled;
  return in;
}

biz::CostBreakdown cost_for_job_request(stores::SettingsStore& settings, AppState& state,
                                        const job::MaterialPreset& preset, const job::NestResult& nest,
                                        std::int64_t markupBp, std::int64_t setupFeeMinor, bool whiteEnabled,
                                        const payloads::ItemArtworkMap& itemArtwork,
                                        const std::optional<std::int64_t>& densityBarsUm) {
  biz::CostInputs inputs{build_cost_inputs(settings, state, itemArtwork, whiteEnabled, densityBarsUm), markupBp,
                         setupFeeMinor};
  return biz::compute_job_cost(preset, nest, inputs);
}

std::map<std::string, std::string> item_name_map(const payloads::ItemArtworkMap& itemArtwork,
                                                 const LoadedArtworks& artworks) {
  std::map<std::string, std::string> names;
  for (const auto& [item, artwork] : itemArtwork) {
    if (const auto a = artworks.find(artwork); a != artworks.end()) names.emplace(item, a->second.artwork.name);
  }
  return names;
}

std::expected<void, std::string> export_cost_report(stores::SettingsStore& settings, AppState& state,
                                                    const job::MaterialPreset& preset, const job::NestResult& nest,
                                                    std::int64_t markupBp, std::int64_t setupFeeMinor,
                                                    bool whiteEnabled, const payloads::ItemArtworkMap& itemArtwork,
                                                    const std::optional<std::int64_t>& densityBarsUm,
                                                    const std::string& path) {
  const auto cost = cost_for_job_request(settings, state, preset, nest, markupBp, setupFeeMinor, whiteEnabled,
                                         itemArtwork, densityBarsUm);
  // The temporary lock ends with this statement, so the artworks are free again before the file is
  // written.
  const auto names = item_name_map(itemArtwork, *state.artworks.lock());
  return stores::write_file_text(fitted_report_path(path, preset.name),
                                 biz::write_cost_report_csv(cost, preset.currency, names));
}

}  // namespace tq::app
