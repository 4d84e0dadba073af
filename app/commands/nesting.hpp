#pragma once
// The nesting commands and the material suggestion: optimize and optimize_by_group (the engines
// called as they are), optimize_trueshape and optimize_best (occupancy masks made from the loaded
// artworks, the time budget of the best search split between the rectangle and the true-shape
// run), validate_trueshape and cut_outlines (both geometry aids on the same masks and
// rasters). The engines live in core/nest,
// core/shape and core/contour; this file only chooses their inputs and compares their results.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/payloads/command_args.hpp"
#include "app/payloads/replies.hpp"
#include "app/state/app_state.hpp"
#include "core/job/cancel.hpp"
#include "core/job/records.hpp"
#include "core/shape/shape_mask.hpp"

namespace tq::app {

/// The cell size of every occupancy mask the commands build.
inline constexpr std::int64_t kMaskCellUm = 2000;
/// The budget optimize_best shares out when the input names none.
inline constexpr std::uint64_t kBestDefaultBudgetMs = 30000;
/// The shortest rectangle search optimize_best runs.
inline constexpr std::uint64_t kBestMinRectMs = 1000;
/// The detail parameter of the cut-outline tracer.
inline constexpr std::int64_t kContourTolerance = 150;

/// The unrotated size of a piece whose box as placed is `wUm` × `hUm` at `rotationDeg`, for an
/// artwork of `widthPx` × `heightPx`: the box at 0 and 180 degrees, swapped at 90 and 270, else the
/// artwork's proportions sized so that the turned artwork spans the box width.
std::pair<std::int64_t, std::int64_t> unrotated_piece_size(std::int64_t wUm, std::int64_t hUm, double rotationDeg,
                                                           std::uint32_t widthPx, std::uint32_t heightPx);

/// One mask per item of `instances` whose artwork is loaded, made from the first instance of the
/// item; `artworks` is held only while the rasters are collected, the masks are made after, in
/// parallel.
shape::ItemMaskMap build_item_masks(AppState& state, const std::vector<job::Instance>& instances,
                                    const payloads::ItemArtworkMap& itemArtwork);

/// optimize_trueshape: with a `timeBudgetMs`, that budget and free angles; without, no budget and
/// quarter turns only.
job::NestResult optimize_trueshape_task(AppState& state, const job::NestInput& input,
                                        const payloads::ItemArtworkMap& itemArtwork, job::Cancel cancel = {});

/// The rectangle search's budget of optimize_best for a total of `totalMs`: a fifth, at least
/// kBestMinRectMs.
std::uint64_t best_rect_budget_ms(std::uint64_t totalMs);

/// True when the rectangle result beats the true-shape one: fewer unplaced pieces, then less
/// total sheet area, then fewer sheets, then strictly less waste. Every tie goes to true shape.
bool rect_result_wins(const job::NestResult& rect, const job::NestResult& shape);

/// The two engine runs of optimize_best, replaceable so that the split of the budget can be seen.
struct BestEngines {
  std::function<job::NestResult(const job::NestInput&)> rect;
  std::function<job::NestResult(const job::NestInput&, const shape::ItemMaskMap&, std::chrono::milliseconds)> shape;
};
/// The real engines: `nest`, and `shape_nest` with 2000 µm cells and free angles.
BestEngines real_best_engines(job::Cancel cancel = {});

/// optimize_best with the masks already made: the rectangle run ("best30s" with its share of the
/// budget) is timed on the monotonic clock, the true-shape run gets what is left of the total.
job::NestResult optimize_best_with(const job::NestInput& input, const shape::ItemMaskMap& masks,
                                   const BestEngines& engines);
job::NestResult optimize_best_task(AppState& state, const job::NestInput& input,
                                   const payloads::ItemArtworkMap& itemArtwork, job::Cancel cancel = {});

/// validate_trueshape: the ids of the placements whose pieces overlap once their transparent
/// parts are left out, in ascending byte order.
std::vector<std::string> find_trueshape_overlaps(AppState& state, const std::vector<job::Placement>& placements,
                                                 const payloads::ItemArtworkMap& itemArtwork);

/// cut_outlines: each item with a loaded artwork traced on its preview raster at its own size.
payloads::CutOutlines cut_outlines_task(AppState& state, const std::vector<payloads::CutPreviewItem>& items,
                                        bool holes);

}  // namespace tq::app
