/*
 * Connects the nesting and contour engines with the artworks loaded in AppState. The optimisers
 * and the overlap check first reduce their pieces to one mask entry per item, with its size before
 * rotation, and sample the masks from the rasters. The best-of mode then runs a rectangle engine
 * and a shape engine one after the other on a shared time budget and keeps the better result. Cut
 * outlines take another way and are traced in parallel from preview rasters. An item whose raster
 * is not available gets no mask or outline, and no error is raised.
 */
#include "app/commands/nesting.hpp"

#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "app/commands/previews.hpp"
#include "core/contour/trace.hpp"
#include "core/nest/nest.hpp"
#include "core/shape/overlap.hpp"
#include "core/shape/shape_nest.hpp"

namespace tq::app {
namespace {

/// Rounded half away from zero into the signed 64-bit range; NaN gives 0.
std::int64_t round_to_i64(double v) {
  // NaN fails both range tests below and would reach the cast, where its conversion is undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63, one above the largest signed value, which a double cannot hold exactly;
  // hence `>=`. In range, 2.5 gives 3 and -2.5 gives -3.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

/// One mask to make: the item, its artwork's raster and the unrotated size.
struct MaskEntry {
  std::string itemId;
  // Shared ownership keeps the pixels alive after the `artworks` lock is released, even if the
  // artwork is removed meanwhile.
  image::SharedRgba raster;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
};

/// Items of one artwork at one size share their mask: it is sampled once.
shape::ItemMaskMap make_masks(const std::vector<MaskEntry>& entries) {
  std::vector<shape::MaskRequest> requests;
  requests.reserve(entries.size());
  // The requests carry raw raster pointers, so `entries` must live until the masks are made.
  for (const MaskEntry& e : entries) requests.push_back({e.itemId, e.raster.get(), e.wUm, e.hUm});
  return shape::make_item_masks(requests, kMaskCellUm);
}

/// The entry of the first piece of each item whose artwork is loaded; `artworks` must be locked.
template <class Piece>
void note_mask_entry(const LoadedArtworks& artworks, const payloads::ItemArtworkMap& itemArtwork,
                     const Piece& piece, std::vector<MaskEntry>& entries, std::map<std::string, bool>& seen) {
  // The item is marked before its artwork is looked up, so later pieces of an item without one are
  // not tried again. Copies turned by 0, 90 and 0 degrees give one entry, from the first.
  if (!seen.emplace(piece.itemId, true).second) return;
  const auto art_id = itemArtwork.find(piece.itemId);
  if (art_id == itemArtwork.end()) return;
  const auto loaded = artworks.find(art_id->second);
  if (loaded == artworks.end() || !loaded->second.raster) return;
  const auto& raster = *loaded->second.raster;
  const auto [w, h] = unrotated_piece_size(piece.wUm, piece.hUm, static_cast<double>(piece.rotationDeg), raster.width,
                                           raster.height);
  entries.push_back({piece.itemId, loaded->second.raster, w, h});
}

}  // namespace

// Recovers an item's own size from the bounding box of its turned piece. Half turns keep the box
// and quarter turns swap its sides; any other angle is solved from the box width and the raster's
// aspect ratio, without the box height.
std::pair<std::int64_t, std::int64_t> unrotated_piece_size(std::int64_t wUm, std::int64_t hUm, double rotationDeg,
                                                           std::uint32_t widthPx, std::uint32_t heightPx) {
  // fmod keeps the sign, so 270 gives 90 and -90 stays -90, which is why the quarter turn is
  // tested on the absolute value. 180 and 360 give 0.
  const double turn = std::fmod(rotationDeg, 180.0);
  if (turn == 0.0) return {wUm, hUm};
  if (std::abs(turn) == 90.0) return {hUm, wUm};
  const double theta = rotationDeg * std::numbers::pi / 180.0;
  // A zero height counts as 1 and the ratio never falls below 1e-6, which keeps the divisor in the
  // next step above zero.
  const double a = std::max(static_cast<double>(widthPx) / (heightPx == 0 ? 1.0 : static_cast<double>(heightPx)), 1e-6);
  // The box width is w·|cos| + h·|sin|, and w is a·h, so dividing by the bracket gives h. At 30
  // degrees with a ratio of 2 the divisor is about 2.232: a box 2232 wide gives 1000 high and 2000
  // wide.
  const double t = static_cast<double>(wUm) / (std::abs(std::cos(theta)) * a + std::abs(std::sin(theta)));
  return {round_to_i64(a * t), round_to_i64(t)};
}

shape::ItemMaskMap build_item_masks(AppState& state, const std::vector<job::Instance>& instances,
                                    const payloads::ItemArtworkMap& itemArtwork) {
  std::vector<MaskEntry> entries;
  {
    // Only the gathering runs under the lock; the masks are sampled after the block, so that work
    // holds up nobody who needs `artworks`.
    auto artworks = state.artworks.lock();
    std::map<std::string, bool> seen;
    for (const auto& instance : instances) note_mask_entry(*artworks, itemArtwork, instance, entries, seen);
  }
  return make_masks(entries);
}

job::NestResult optimize_trueshape_task(AppState& state, const job::NestInput& input,
                                        const payloads::ItemArtworkMap& itemArtwork, job::Cancel cancel) {
  const auto masks = build_item_masks(state, input.instances, itemArtwork);
  if (input.timeBudgetMs) {
    // The flag tells the two calls apart: a requested budget of 0 ms still arrives with true,
    // while no budget arrives as zero with false.
    return shape::shape_nest(input, masks, kMaskCellUm, nest::budget_from_ms(*input.timeBudgetMs), true, cancel);
  }
  return shape::shape_nest(input, masks, kMaskCellUm, std::chrono::milliseconds{0}, false, cancel);
}

// A fifth of the total in whole milliseconds, but at least the minimum: 30000 gives 6000 unless
// the minimum is higher. For a small total the minimum can exceed the total itself.
std::uint64_t best_rect_budget_ms(std::uint64_t totalMs) { return std::max(totalMs / 5, kBestMinRectMs); }

bool rect_result_wins(const job::NestResult& rect, const job::NestResult& shape) {
  return nest::is_better_result(rect, shape);
}

// Each engine carries its own copy of `cancel`, so `optimize_best_with` needs no cancel parameter
// and can be run with other engines.
BestEngines real_best_engines(job::Cancel cancel) {
  return {[cancel](const job::NestInput& in) { return nest::nest(in, cancel); },
          [cancel](const job::NestInput& in, const shape::ItemMaskMap& masks, std::chrono::milliseconds budget) {
            return shape::shape_nest(in, masks, kMaskCellUm, budget, true, cancel);
          }};
}

job::NestResult optimize_best_with(const job::NestInput& input, const shape::ItemMaskMap& masks,
                                   const BestEngines& engines) {
  // The total is kept as a duration that saturates, so a huge budget cannot wrap in the sums.
  const std::uint64_t total_ms = input.timeBudgetMs.value_or(kBestDefaultBudgetMs);
  const auto total = nest::budget_from_ms(total_ms);
  // A copy, because the shape engine must still receive the request with its own strategy and
  // budget.
  job::NestInput rect_input = input;
  rect_input.strategy = job::Strategy::Best30s;
  rect_input.timeBudgetMs = best_rect_budget_ms(total_ms);

  const auto start = std::chrono::steady_clock::now();
  job::NestResult rect = engines.rect(rect_input);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The rectangle engine may overrun, so the rest is clamped at zero. Time it leaves unused goes
  // to the shape engine: 30000 ms less 6500 spent leaves 23500.
  const auto remaining = elapsed >= total ? std::chrono::milliseconds{0} : total - elapsed;

  job::NestResult shape = engines.shape(input, masks, remaining);
  return rect_result_wins(rect, shape) ? std::move(rect) : std::move(shape);
}

job::NestResult optimize_best_task(AppState& state, const job::NestInput& input,
                                   const payloads::ItemArtworkMap& itemArtwork, job::Cancel cancel) {
  // The masks are made before the clock starts, so sampling them does not use up the budget.
  const auto masks = build_item_masks(state, input.instances, itemArtwork);
  return optimize_best_with(input, masks, real_best_engines(cancel));
}

std::vector<std::string> find_trueshape_overlaps(AppState& state, const std::vector<job::Placement>& placements,
                                                 const payloads::ItemArtworkMap& itemArtwork) {
  // Held until the return, so the overlap search runs under the lock too, unlike the nesting in
  // the optimisers.
  auto artworks = state.artworks.lock();
  std::vector<MaskEntry> entries;
  std::map<std::string, bool> seen;
  for (const auto& p : placements) note_mask_entry(*artworks, itemArtwork, p, entries, seen);
  return shape::find_overlaps(placements, make_masks(entries), kMaskCellUm);
}

payloads::CutOutlines cut_outlines_task(AppState& state, const std::vector<payloads::CutPreviewItem>& items,
                                        bool holes) {
  std::map<std::string, std::string> item_artwork;
  // For a repeated item id the last artwork wins, so all its entries are traced from that one,
  // each with its own size and bleed.
  for (const auto& item : items) item_artwork[item.itemId] = item.artworkId;
  const auto rasters = preview_rasters_for_items(state, item_artwork);

  // An empty slot means that there was no raster. An item traced to no paths is still listed in
  // the result, with an empty outline.
  std::vector<std::optional<std::vector<contour::Path>>> traced(items.size());
  tbb::parallel_for(std::size_t{0}, items.size(), [&](std::size_t i) {
    const auto& item = items[i];
    const auto raster = rasters.find(item.itemId);
    if (raster == rasters.end()) return;
    traced[i] = contour::trace_contour(*raster->second, item.wUm, item.hUm, item.bleedUm, kContourTolerance, holes);
  });

  payloads::CutOutlines out;
  // Merged on one thread in request order, so which outline stands for a repeated id does not
  // depend on which worker finished last.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!traced[i]) continue;
    auto& paths = out[items[i].itemId];
    paths.clear();  // a repeated item id: the later entry's outline stands
    for (const auto& path : *traced[i]) {
      auto& points = paths.emplace_back();
      points.reserve(path.size());
      for (const auto& pt : path) points.push_back({pt.x, pt.y});
    }
  }
  return out;
}

}  // namespace tq::app
