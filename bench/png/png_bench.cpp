// PNG encoders on the benchmark sheet (png_test_sheet.hpp): encode_png (one thread, default and
// fast level), encode_png_parallel on 1, 2, 4 and 8 threads, the same two encoders as they were
// before (png_before.hpp), and libpng's classic writer with its defaults. Reported: MB/s of raw
// pixels and the output size in MB. BM_Table takes the figures of the speed table in one run:
// the encoders interleaved round by round, each one's fastest round kept, and the ratios of time
// and size against libpng and against the encoders of before.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "bench/png/png_before.hpp"
#include "bench/png/png_test_sheet.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

const tq::image::RgbaImage& sheet() {
  static const tq::image::RgbaImage img = tq::bench::png_test_sheet();
  return img;
}

void report(benchmark::State& state, std::size_t out_bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet().pixels.size()));
  state.counters["out_MB"] = static_cast<double>(out_bytes) / 1e6;
}

std::size_t size_of(const std::expected<std::vector<std::uint8_t>, std::string>& png) { return png ? png->size() : 0; }

std::size_t encode_one_thread(std::uint8_t level) { return size_of(tq::output::encode_png(sheet(), 300, level)); }

std::size_t encode_one_thread_before(std::uint8_t level) {
  return size_of(tq::bench::png_before::encode_png(sheet(), 300, level));
}

std::size_t encode_parallel(tbb::task_arena& arena) {
  std::size_t out = 0;
  arena.execute([&] {
    const auto& img = sheet();
    out = size_of(tq::output::encode_png_parallel(img.pixels, img.width, img.height, false, 300));
  });
  return out;
}

std::size_t encode_parallel_before(tbb::task_arena& arena) {
  std::size_t out = 0;
  arena.execute([&] {
    const auto& img = sheet();
    out = size_of(tq::bench::png_before::encode_png_parallel(img.pixels, img.width, img.height, false, 300));
  });
  return out;
}

/// libpng's simplified writer with its defaults (all filters, zlib's default level).
std::size_t encode_libpng() {
  const auto& img = sheet();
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
  benchmark::DoNotOptimize(buf.data());
  return size;
}

void BM_EncodePng(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) benchmark::DoNotOptimize(out = encode_one_thread(static_cast<std::uint8_t>(state.range(0))));
  report(state, out);
}
BENCHMARK(BM_EncodePng)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePngBefore(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) benchmark::DoNotOptimize(out = encode_one_thread_before(static_cast<std::uint8_t>(state.range(0))));
  report(state, out);
}
BENCHMARK(BM_EncodePngBefore)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePngParallel(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) benchmark::DoNotOptimize(out = encode_parallel(arena));
  report(state, out);
}
BENCHMARK(BM_EncodePngParallel)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePngParallelBefore(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) benchmark::DoNotOptimize(out = encode_parallel_before(arena));
  report(state, out);
}
BENCHMARK(BM_EncodePngParallelBefore)->ArgName("threads")->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibpngDefault(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) benchmark::DoNotOptimize(out = encode_libpng());
  report(state, out);
}
BENCHMARK(BM_LibpngDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The table's figures in one run: rounds of all five encoders in turn, the fastest round of each.
void BM_Table(benchmark::State& state) {
  tbb::task_arena arena(8);
  struct Entry {
    const char* name;
    std::function<std::size_t()> run;
    double best = 1e30;
    std::size_t bytes = 0;
  };
  Entry e[] = {{"par8", [&] { return encode_parallel(arena); }},
               {"par8_before", [&] { return encode_parallel_before(arena); }},
               {"one", [] { return encode_one_thread(0); }},
               {"one_before", [] { return encode_one_thread_before(0); }},
               {"libpng", [] { return encode_libpng(); }}};
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      for (Entry& x : e) {
        const auto t = std::chrono::steady_clock::now();
        x.bytes = x.run();
        x.best = std::min(x.best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
      }
    }
  }
  const double mb = static_cast<double>(sheet().pixels.size()) / 1e6;
  for (const Entry& x : e) {
    state.counters[std::string(x.name) + "_MBps"] = mb / x.best;
    state.counters[std::string(x.name) + "_MB"] = static_cast<double>(x.bytes) / 1e6;
  }
  const auto ratio = [](double a, double b) { return a / std::max(b, 1e-12); };
  state.counters["par8_over_libpng_time"] = ratio(e[0].best, e[4].best);
  state.counters["par8_over_before_time"] = ratio(e[0].best, e[1].best);
  state.counters["par8_over_before_size"] = ratio(static_cast<double>(e[0].bytes), static_cast<double>(e[1].bytes));
  state.counters["par8_over_libpng_size"] = ratio(static_cast<double>(e[0].bytes), static_cast<double>(e[4].bytes));
  state.counters["one_over_libpng_time"] = ratio(e[2].best, e[4].best);
  state.counters["one_before_over_libpng_time"] = ratio(e[3].best, e[4].best);
  state.counters["one_over_libpng_size"] = ratio(static_cast<double>(e[2].bytes), static_cast<double>(e[4].bytes));
}
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sheet();  // drawn before any timing starts
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
