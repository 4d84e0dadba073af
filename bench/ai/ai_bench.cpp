// Classification on small and very large rasters (the sampling step bounds the work), and the
// pixel side of background removal on a 6,000 × 4,000 artwork: the mask resize and the alpha pass,
// the model run excluded.
// With the real AI assets installed (scripts/setup.sh), and not in the ctest smoke run:
// - BM_BackgroundRemoval: the real background model on a 1,024 × 1,024 photo (Debian's
//   python3-skimage astronaut, enlarged), as the command runs it: PNG decode, the model input
//   (resize to 1,024², normalisation), the model (session and run; counter inference_s) and the
//   mask back to size and applied; counter around_s is everything but the model, around_pct its
//   share of the model's time. TQ_AI_MODEL=path runs another model file instead.
// - BM_UpscalerOnTheProcessor/side: one run of the real upscaler on a side × side photo crop
//   (on the processor unless a Vulkan GPU is there), to see how its time grows with the pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/commands/ai.hpp"
#include "app/commands/ai_onnx.hpp"
#include "core/import/png_files.hpp"
#include "core/raster/resize.hpp"
#include "core/raster_formats/png_decode.hpp"
#include "core/raster_formats/png_encode.hpp"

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
    auto big = tq::output::resize_mask(mask, 1024, 1024, 6000, 4000);
    tq::app::apply_mask_alpha(copy, big);
    benchmark::DoNotOptimize(copy.pixels.data());
  }
}
BENCHMARK(BM_MaskResizeAndAlpha)->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;
const fs::path kAssets = fs::path(TQ_SOURCE_DIR) / "resources/ai";
const fs::path kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

double seconds_since(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - t).count();
  t = now;
  return s;
}

void BM_BackgroundRemoval(benchmark::State& state, fs::path model) {
  const auto photo = tq::import::read_png_file(kPhoto);
  if (!photo) {
    state.SkipWithError(("no photo: " + photo.error()).c_str());
    return;
  }
  const auto big = tq::output::resize_rgba(*photo, 1024, 1024, tq::output::ResizeFilter::Triangle);
  const auto png = tq::output::encode_png(big, std::nullopt, 0).value();
  const std::int64_t shape[] = {1, 3, 1024, 1024};
  double inference = 0, around = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto raster = tq::import::decode_png(png).value();
    auto input = tq::app::background_model_input(raster);
    around += seconds_since(t);
    auto out = tq::app::ai::run_onnx_model(model, input, shape);
    inference += seconds_since(t);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    auto mask = tq::app::mask_from_output(*out).value();
    auto sized = tq::output::resize_mask(mask, 1024, 1024, raster.width, raster.height);
    tq::app::apply_mask_alpha(raster, sized);
    benchmark::DoNotOptimize(raster.pixels.data());
    around += seconds_since(t);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["inference_s"] = inference / n;
  state.counters["around_s"] = around / n;
  state.counters["around_pct"] = 100.0 * around / inference;
}

void BM_UpscalerOnTheProcessor(benchmark::State& state) {
  const auto photo = tq::import::read_png_file(kPhoto);
  if (!photo) {
    state.SkipWithError(("no photo: " + photo.error()).c_str());
    return;
  }
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto crop = tq::output::resize_rgba(*photo, side, side, tq::output::ResizeFilter::Triangle);
  const fs::path tmp = fs::temp_directory_path() / "tq-ai-bench";
  for (auto _ : state) {
    auto up = tq::app::run_upscaler(kAssets, crop, tq::payloads::UpscaleModel::Photo, tmp);
    if (!up) {
      state.SkipWithError(up.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(up->pixels.data());
  }
  state.counters["pixels"] = static_cast<double>(side) * side;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool real = std::getenv("TQ_BENCH_SMOKE") == nullptr && fs::exists(kAssets / tq::app::kUpscalerExe);
  if (real) {
    const char* other = std::getenv("TQ_AI_MODEL");
    const fs::path model = other != nullptr ? fs::path(other) : kAssets / tq::app::kBackgroundModel;
    if (auto loaded = tq::app::ai::load_onnx_runtime(kAssets / tq::app::kOnnxLibrary); !loaded) {
      std::cerr << "ai_bench: " << loaded.error() << "\n";
      return 1;
    }
    benchmark::RegisterBenchmark("BM_BackgroundRemoval", BM_BackgroundRemoval, model)
        ->Unit(benchmark::kSecond)
        ->MinTime(10.0);
    benchmark::RegisterBenchmark("BM_UpscalerOnTheProcessor", BM_UpscalerOnTheProcessor)
        ->Arg(16)->Arg(32)->Arg(64)->Arg(128)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  } else {
    std::cerr << "ai_bench: the real model and upscaler are left out (smoke run, or no AI assets installed)\n";
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
