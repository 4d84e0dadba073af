// The costing work that runs on the UI thread: the ink coverage of a 1200 × 1200 preview raster,
// the cost of 10,000 placements of 500 items with every consumable priced, and the quote PDF of 40
// rows. Each is expected well under 10 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/commands/quote.hpp"
#include "core/biz/cost.hpp"
#include "core/biz/ink_coverage.hpp"
#include "core/image/rgba_image.hpp"

namespace {

// Random colours, a quarter of the pixels fully transparent and some half-transparent.
const tq::image::RgbaImage& preview_raster() {
  static const tq::image::RgbaImage img = [] {
    tq::image::RgbaImage out(1200, 1200);
    // The fixed seed gives the same raster on every run, since the standard defines this engine's
    // sequence.
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      const std::uint32_t v = rng();
      out.pixels[i] = static_cast<std::uint8_t>(v);
      out.pixels[i + 1] = static_cast<std::uint8_t>(v >> 8);
      out.pixels[i + 2] = static_cast<std::uint8_t>(v >> 16);
      const std::uint8_t a = static_cast<std::uint8_t>(v >> 24);
      // The top byte picks the alpha class: 63 becomes 0, 100 stays 100 and 200 becomes 255, which
      // makes about a quarter clear, a quarter partial and half opaque.
      out.pixels[i + 3] = a < 64 ? 0 : a < 128 ? a : 255;
    }
    return out;
  }();
  return img;
}

void BM_EstimateInkCoverage(benchmark::State& state) {
  const auto& img = preview_raster();
  for (auto _ : state) benchmark::DoNotOptimize(tq::biz::estimate_ink_coverage(img.width, img.height, img.pixels));
}
BENCHMARK(BM_EstimateInkCoverage)->Unit(benchmark::kMillisecond)->UseRealTime();

struct CostJob {
  tq::job::MaterialPreset preset;
  tq::job::NestResult nest;
  tq::biz::CostInputs inputs;
};

// Built on the first call and shared afterwards; the benchmark makes that call before its loop, so
// the setup is not timed.
const CostJob& cost_job() {
  static const CostJob job = [] {
    CostJob j;
    j.preset.widthUm = 560000;
    j.preset.costModel = tq::job::CostModel::PerSqm;
    j.preset.costValue = 1500;
    j.preset.rollLengthStepUm = 100000;
    tq::biz::ConsumableInputs c;
    c.densityBarsUm = 5000;
    c.rates.inkCMinorPerL = c.rates.inkMMinorPerL = c.rates.inkYMinorPerL = c.rates.inkKMinorPerL = 9000;
    c.rates.inkWhiteMinorPerL = 12000;
    c.rates.filmMinorPerSqm = 300;
    c.rates.glueMinorPerKg = 2500;
    c.whiteEnabled = true;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> frac(0, 1);
    constexpr int kItems = 500;
    // Keys are padded to three digits, item-000 to item-499, and must match the itemId format used
    // for the placements below, or the coverage would belong to no placed item.
    for (int i = 0; i < kItems; ++i)
      c.coverage[fmt::format("item-{:03}", i)] = {frac(rng), frac(rng), frac(rng), frac(rng), frac(rng), frac(rng)};
    // The consumables are moved from here, so every rate and coverage entry has to be set before
    // this line.
    j.inputs = {std::move(c), 3000, 500};
    std::uniform_int_distribution<std::int64_t> size(10000, 120000);
    for (int p = 0; p < 10000; ++p) {
      tq::job::Placement pl;
      // Items cycle while instance and sheet advance every 500 placements: p = 1234 gives
      // item-234, instance 2, sheet 2. Each item thus appears 20 times, once per sheet.
      pl.itemId = fmt::format("item-{:03}", p % kItems);
      pl.instanceIndex = static_cast<std::uint32_t>(p / kItems);
      pl.sheetIndex = static_cast<std::uint32_t>(p / 500);
      pl.wUm = size(rng);
      pl.hUm = size(rng);
      j.nest.placements.push_back(std::move(pl));
    }
    // Twenty sheets cover the indexes 0 to 19 that the placements use; changing the placement
    // count means changing this too. Heights differ slightly, from 1000000 to 1023446.
    for (std::uint32_t s = 0; s < 20; ++s) j.nest.sheets.push_back({s, 560000, 1000000 + s * 1234, 0});
    j.nest.wastePct = 0.2;
    return j;
  }();
  return job;
}

void BM_ComputeJobCost(benchmark::State& state) {
  const auto& j = cost_job();
  for (auto _ : state) benchmark::DoNotOptimize(tq::biz::compute_job_cost(j.preset, j.nest, j.inputs));
}
BENCHMARK(BM_ComputeJobCost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildQuotePdf(benchmark::State& state) {
  // The request is filled before the loop, so only building the PDF is timed.
  tq::payloads::QuoteRequest req{"Print Shop", "Summer shirts", {}, 12345, 45678, "EUR", ""};
  for (int i = 0; i < 40; ++i) req.lines.emplace_back(fmt::format("Artwork {} (Customer {})", i, i % 7), i + 1, i * 1234);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = tq::app::build_quote_pdf(req);
    // A failed build counts as 0 bytes and the run goes on, so a pdf_bytes of 0 means that the
    // last build failed.
    bytes = pdf ? pdf->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
// Real time makes the wall clock, not the calling thread's CPU time, decide the iteration count.
BENCHMARK(BM_BuildQuotePdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
