// The nesting and preview command bodies on realistic jobs: optimize_best with a 5 s budget on
// 300 pieces (mask time reported apart), render_preview of a 560 × 1000 mm sheet with 200 pieces
// at 96 dpi (with warm caches and cold, and its stages apart), marks_preview of five such sheets,
// cut_outlines of 50 items and suggest_material over the built-in presets with 300 instances; and
// optimize_trueshape on 1,000 distinct artworks. The previews report wall time; their CPU column
// counts every thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>

#include "app/commands/nesting.hpp"
#include "app/commands/previews.hpp"
#include "app/commands/suggestion.hpp"
#include "app/stores/presets.hpp"
#include "core/base64/base64.hpp"
#include "core/nest/nest.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/core/shape/distinct_designs.hpp"

namespace tq::app {
namespace {

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

image::RgbaImage disc(std::uint32_t side) {
  image::RgbaImage r(side, side);
  const double c = (side - 1) / 2.0;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      if ((x - c) * (x - c) + (y - c) * (y - c) <= c * c) r.at(x, y)[0] = 200, r.at(x, y)[3] = 255;
  return r;
}

/// Ten artworks (800 px discs) in the state; item "i{k}" uses artwork "a{k % 10}".
std::unique_ptr<AppState> state_with_artworks(payloads::ItemArtworkMap& map, std::size_t items) {
  auto state = std::make_unique<AppState>();
  for (int a = 0; a < 10; ++a) {
    job::Artwork art;
    art.id = "a" + std::to_string(a);
    state->artworks.lock()->emplace(art.id, LoadedArtwork{art, std::make_shared<const image::RgbaImage>(disc(800 + 40 * a))});
  }
  for (std::size_t i = 0; i < items; ++i) map["i" + std::to_string(i)] = "a" + std::to_string(i % 10);
  return state;
}

std::vector<job::Instance> pieces(std::size_t count, std::size_t items) {
  std::vector<job::Instance> out;
  for (std::size_t n = 0; n < count; ++n) {
    const std::int64_t side = 20'000 + static_cast<std::int64_t>(n % items) * 3000;
    out.push_back({"i" + std::to_string(n % items), static_cast<std::uint32_t>(n / items), side, side, true, 0});
  }
  return out;
}

void BM_OptimizeBest300(benchmark::State& st) {
  payloads::ItemArtworkMap map;
  auto state = state_with_artworks(map, 30);
  job::NestInput in;
  in.instances = pieces(300, 30);
  in.sheetWidthUm = 560'000;
  in.sheetHeightUm = 1'000'000;
  in.marginUm = 5000;
  in.gutterUm = 2000;
  in.timeBudgetMs = smoke() ? 0 : 5000;
  double mask_ms = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto masks = build_item_masks(*state, in.instances, map);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(optimize_best_with(in, masks, real_best_engines()));
    mask_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  st.counters["mask_ms"] = mask_ms;
}
BENCHMARK(BM_OptimizeBest300)->Unit(benchmark::kMillisecond)->Iterations(1);

// optimize_trueshape without a budget on a gang of distinct imported artworks, one copy each: mask
// making and the nest together, the result's hash beside the time.
void BM_OptimizeTrueshapeDistinct(benchmark::State& st) {
  const auto count = static_cast<std::uint32_t>(st.range(0));
  const shape::testing::DesignJob designs = shape::testing::distinct_designs(count);
  AppState state;
  payloads::ItemArtworkMap map;
  for (std::uint32_t i = 0; i < count; ++i) {
    job::Artwork art;
    art.id = "art" + std::to_string(i);
    auto raster = std::make_shared<const image::RgbaImage>(shape::testing::draw_design(1, i).raster);
    state.artworks.lock()->emplace(art.id, LoadedArtwork{art, std::move(raster)});
    map[designs.input.instances[i].itemId] = art.id;
  }
  job::NestResult r;
  for (auto _ : st) {
    r = optimize_trueshape_task(state, designs.input, map, {});
    benchmark::DoNotOptimize(r);
  }
  st.counters["unplaced"] = static_cast<double>(r.unplacedItems.size());
  st.SetLabel(fmt::format("hash={:016x} length_um={}", shape::testing::result_hash(r),
                          shape::testing::used_length_um(r)));
}
BENCHMARK(BM_OptimizeTrueshapeDistinct)->Arg(smoke() ? 60 : 1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// 200 pieces nested on one 560 × 1000 mm sheet.
struct SheetJob {
  payloads::ItemArtworkMap map;
  std::unique_ptr<AppState> state;
  job::NestResult nest;
  SheetJob() : state(state_with_artworks(map, 20)) {
    job::NestInput in;
    in.instances = pieces(200, 20);
    for (auto& p : in.instances) p.wUm = p.hUm = 30'000 + (p.wUm - 20'000) / 6;
    in.sheetWidthUm = 560'000;
    in.sheetHeightUm = 1'000'000;
    in.marginUm = 5000;
    in.gutterUm = 2000;
    nest = nest::nest(in);
  }
  /// render_preview of the first sheet at 96 dpi with the marks.
  payloads::PreviewRequest preview_request() const {
    payloads::PreviewRequest req;
    req.jobName = "Bench";
    req.decorations.marks = true;
    req.sheets = {nest.sheets.at(0)};
    req.placements = nest.placements;
    req.itemArtwork = map;
    req.dpi = 96;
    return req;
  }
};

void BM_RenderPreview(benchmark::State& st) {
  SheetJob job;
  const auto options = payloads::export_options_from_preview(job.preview_request());
  // The caches are warm in the editor, which asks again after every change; `cold` starts
  // without rendered pieces each time, as the first preview of a job does.
  const bool cold = st.range(0) == 0;
  preview_rasters_for_items(*job.state, job.map);
  output::RenderedPieceCache* pieces = &job.state->rendered_pieces;
  if (!cold) (void)render_preview_task(options, "", preview_rasters_for_items(*job.state, job.map), 0, 96, pieces);
  for (auto _ : st) {
    output::RenderedPieceCache fresh;
    auto rasters = preview_rasters_for_items(*job.state, job.map);
    benchmark::DoNotOptimize(render_preview_task(options, "", rasters, 0, 96, cold ? &fresh : pieces));
  }
  st.counters["pieces"] = static_cast<double>(job.nest.placements.size());
}
BENCHMARK(BM_RenderPreview)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("warm")
    ->Arg(1)
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

/// render_preview's stages apart (compose with warm caches, encode, base64), to show where its
/// time goes.
void BM_RenderPreviewStages(benchmark::State& st) {
  SheetJob job;
  const auto options = payloads::export_options_from_preview(job.preview_request());
  auto rasters = preview_rasters_for_items(*job.state, job.map);
  output::RenderedPieceCache* pieces = &job.state->rendered_pieces;
  (void)render_preview_task(options, "", rasters, 0, 96, pieces);
  double compose_ms = 0, encode_ms = 0, base64_ms = 0, parallel_ms = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto raster = render_sheet_raster(options, rasters, job.nest.sheets.at(0), 96, output::ResizeFilter::Triangle, pieces);
    const auto t1 = std::chrono::steady_clock::now();
    auto png = output::encode_png(*raster, 96, 0);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(base64::encode(*png));
    const auto t3 = std::chrono::steady_clock::now();
    // For comparison only: the multi-threaded encoder of large rasters (it also writes sRGB and
    // gAMA, so its bytes are not the preview's).
    benchmark::DoNotOptimize(output::encode_png_parallel(raster->pixels, raster->width, raster->height, false, 96));
    parallel_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t3).count();
    compose_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    encode_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    base64_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const auto n = static_cast<double>(st.iterations());
  st.counters["compose_ms"] = compose_ms / n;
  st.counters["encode_ms"] = encode_ms / n;
  st.counters["base64_ms"] = base64_ms / n;
  st.counters["parallel_encode_ms"] = parallel_ms / n;
}
BENCHMARK(BM_RenderPreviewStages)->Unit(benchmark::kMillisecond);

void BM_MarksPreviewFiveSheets(benchmark::State& st) {
  SheetJob job;
  payloads::MarksPreviewRequest req;
  req.jobName = "Bench";
  req.decorations.marks = true;
  req.decorations.qr = true;
  req.decorations.barcode = true;
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto s = job.nest.sheets.at(0);
    s.index = i;
    req.sheets.push_back(s);
  }
  req.placements = job.nest.placements;
  for (auto _ : st) benchmark::DoNotOptimize(marks_preview_task(req));
}
BENCHMARK(BM_MarksPreviewFiveSheets)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CutOutlines50(benchmark::State& st) {
  payloads::ItemArtworkMap map;
  auto state = state_with_artworks(map, 50);
  std::vector<payloads::CutPreviewItem> items;
  for (const auto& [item, art] : map) items.push_back({item, art, 80'000, 80'000, 1000});
  preview_rasters_for_items(*state, map);
  for (auto _ : st) benchmark::DoNotOptimize(cut_outlines_task(*state, items, false));
}
BENCHMARK(BM_CutOutlines50)->Unit(benchmark::kMillisecond);

void BM_SuggestMaterial(benchmark::State& st) {
  const auto presets = stores::builtin_presets();
  const auto instances = pieces(300, 30);
  for (auto _ : st) {
    auto list = suggest_material_task(presets, instances, 0, 0, std::numeric_limits<std::uint64_t>::max());
    sort_suggestions(list);
    benchmark::DoNotOptimize(list);
  }
  st.counters["presets"] = static_cast<double>(presets.size());
}
BENCHMARK(BM_SuggestMaterial)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::app

BENCHMARK_MAIN();
