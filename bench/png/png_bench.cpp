// PNG encoders on a synthetic sheet raster: encode_png (one thread, default and fast level),
// encode_png_parallel on 1, 2, 4 and 8 threads, and libpng at its default level. Reported: MB/s of
// raw pixels and the output size in MB.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tbb/task_arena.h>

#include "bench/common/synthetic_sheet.hpp"
#include "core/raster/png.hpp"

namespace {

const tq::image::RgbaImage& sheet() {
  static const tq::image::RgbaImage img = tq::bench::synthetic_sheet();
  return img;
}

void report(benchmark::State& state, std::size_t out_bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet().pixels.size()));
  state.counters["out_MB"] = static_cast<double>(out_bytes) / 1e6;
}

void BM_EncodePng(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) {
    auto png = tq::output::encode_png(sheet(), 300, static_cast<std::uint8_t>(state.range(0)));
    out = png ? png->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  report(state, out);
}
BENCHMARK(BM_EncodePng)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePngParallel(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) {
    arena.execute([&] {
      const auto& img = sheet();
      auto png = tq::output::encode_png_parallel(img.pixels, img.width, img.height, false, 300);
      out = png ? png->size() : 0;
    });
    benchmark::DoNotOptimize(out);
  }
  report(state, out);
}
BENCHMARK(BM_EncodePngParallel)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibpngDefault(benchmark::State& state) {
  const auto& img = sheet();
  std::size_t out = 0;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = img.width;
    image.height = img.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, img.pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> buf(size);
    png_image_write_to_memory(&image, buf.data(), &size, 0, img.pixels.data(), 0, nullptr);
    png_image_free(&image);
    out = size;
    benchmark::DoNotOptimize(buf.data());
  }
  report(state, out);
}
BENCHMARK(BM_LibpngDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
