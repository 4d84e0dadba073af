// PNG encoders on the benchmark sheet (png_test_sheet.hpp): encode_png (one thread, default and
// fast level), encode_png_parallel on 1, 2, 4 and 8 threads, the same two encoders as they were
// before (the encoder of the bench-baseline tag, bench/baselines.cmake), and libpng's classic
// writer with its defaults. Reported: MB/s of raw pixels and the output size in MB. BM_Table takes
// the figures of the speed table in one run: the encoders interleaved round by round, each one's
// fastest round kept, and the ratios of time and size against libpng and against the encoders of
// before. Without the baseline (a clone without the tag) the encoders of before are left out.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench/png/png_test_sheet.hpp"
#include "core/raster_formats/png_encode.hpp"
#ifdef TQ_HAVE_PNG_BASELINE
#include "png_baseline/png.hpp"
#endif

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


std::size_t encode_parallel(tbb::task_arena& arena) {
  std::size_t out = 0;
  arena.execute([&] {
    const auto& img = sheet();
    out = size_of(tq::output::encode_png_parallel(img.pixels, img.width, img.height, false, 300));
  });
  return out;
}

#ifdef TQ_HAVE_PNG_BASELINE
std::size_t encode_one_thread_before(std::uint8_t level) {
  return size_of(tq::png_baseline::encode_png(sheet(), 300, level));
}

std::size_t encode_parallel_before(tbb::task_arena& arena) {
  std::size_t out = 0;
  arena.execute([&] {
    const auto& img = sheet();
    out = size_of(tq::png_baseline::encode_png_parallel(img.pixels, img.width, img.height, false, 300));
  });
  return out;
}
#endif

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

#ifdef TQ_HAVE_PNG_BASELINE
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
#endif

void BM_LibpngDefault(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) benchmark::DoNotOptimize(out = encode_libpng());
  report(state, out);
}
BENCHMARK(BM_LibpngDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The table's figures in one run: rounds of all the encoders in turn, the fastest round of each.
void BM_Table(benchmark::State& state) {
  tbb::task_arena arena(8);
  struct Entry {
    std::string name;
    std::function<std::size_t()> run;
    double best = 1e30;
    std::size_t bytes = 0;
  };
  std::vector<Entry> e;
  e.push_back({"par8", [&] { return encode_parallel(arena); }});
#ifdef TQ_HAVE_PNG_BASELINE
  e.push_back({"par8_before", [&] { return encode_parallel_before(arena); }});
#endif
  e.push_back({"one", [] { return encode_one_thread(0); }});
#ifdef TQ_HAVE_PNG_BASELINE
  e.push_back({"one_before", [] { return encode_one_thread_before(0); }});
#else
  state.SetLabel("no encoders of before: the bench-baseline tag is not in this clone");
#endif
  e.push_back({"libpng", [] { return encode_libpng(); }});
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
    state.counters[x.name + "_MBps"] = mb / x.best;
    state.counters[x.name + "_MB"] = static_cast<double>(x.bytes) / 1e6;
  }
  const auto ratio = [&](const char* counter, const char* a, const char* b, bool size) {
    const auto find = [&](const char* name) { return std::find_if(e.begin(), e.end(), [&](const Entry& x) { return x.name == name; }); };
    const auto x = find(a), y = find(b);
    if (x == e.end() || y == e.end()) return;
    state.counters[counter] = size ? static_cast<double>(x->bytes) / std::max(static_cast<double>(y->bytes), 1e-12)
                                   : x->best / std::max(y->best, 1e-12);
  };
  ratio("par8_over_libpng_time", "par8", "libpng", false);
  ratio("par8_over_before_time", "par8", "par8_before", false);
  ratio("par8_over_before_size", "par8", "par8_before", true);
  ratio("par8_over_libpng_size", "par8", "libpng", true);
  ratio("one_over_libpng_time", "one", "libpng", false);
  ratio("one_before_over_libpng_time", "one_before", "libpng", false);
  ratio("one_over_libpng_size", "one", "libpng", true);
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
