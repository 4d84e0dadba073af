// flate_stream (4 MiB pieces, level 1) on 1 to 8 threads against one zlib stream at level 1, on the
// RGBA bytes of a synthetic sheet raster. Reported: MB/s of input and the output size in MB.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "bench/common/synthetic_sheet.hpp"
#include "core/pdf/flate.hpp"

namespace {

const std::vector<std::uint8_t>& data() {
  static const std::vector<std::uint8_t> bytes = tq::bench::synthetic_sheet().pixels;
  return bytes;
}

void report(benchmark::State& state, std::size_t out_bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data().size()));
  state.counters["out_MB"] = static_cast<double>(out_bytes) / 1e6;
}

void BM_FlateStream(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) {
    arena.execute([&] { out = tq::output::flate_stream(data()).size(); });
    benchmark::DoNotOptimize(out);
  }
  report(state, out);
}
BENCHMARK(BM_FlateStream)->ArgName("threads")->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibLevel1(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) {
    out = tq::output::zlib_compress(data(), 1).size();
    benchmark::DoNotOptimize(out);
  }
  report(state, out);
}
BENCHMARK(BM_ZlibLevel1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
