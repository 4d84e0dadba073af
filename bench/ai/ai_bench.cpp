// Classification on small and very large rasters (the sampling step bounds the work), and the
// pixel side of background removal on a 6,000 × 4,000 artwork: the mask resize and the alpha pass,
// the model run excluded.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/commands/ai.hpp"

namespace {

tq::image::RgbaImage noise(std::uint32_t w, std::uint32_t h) {
  tq::image::RgbaImage r(w, h);
  std::uint32_t v = 12345;
  for (auto& b : r.pixels) {
    v = v * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(v >> 24);
  }
  return r;
}

void BM_ClassifyArtwork(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto r = noise(side, side);
  for (auto _ : state) benchmark::DoNotOptimize(tq::app::classify_artwork(r));
}
BENCHMARK(BM_ClassifyArtwork)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MaskResizeAndAlpha(benchmark::State& state) {
  std::vector<std::uint8_t> mask(1024 * 1024);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 31);
  const auto art = noise(6000, 4000);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = art;
    state.ResumeTiming();
    auto big = tq::app::resize_mask(mask, 1024, 1024, 6000, 4000);
    tq::app::apply_mask_alpha(copy, big);
    benchmark::DoNotOptimize(copy.pixels.data());
  }
}
BENCHMARK(BM_MaskResizeAndAlpha)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
