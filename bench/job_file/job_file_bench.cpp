// Saving and loading a job file whose assets dominate its size: a plain copy with a CRC-32 each
// way, plus the deflated manifest.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "core/job/job_file.hpp"

namespace {

using tq::job::JobAssets;

std::size_t asset_bytes() { return std::getenv("TQ_BENCH_SMOKE") ? (1u << 20) : (64u << 20); }

// Both entries point at the same buffer, so memory holds the bytes once while two assets are
// handed to the writer.
JobAssets make_assets() {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(asset_bytes());
  // The product is shifted before the cast keeps its low byte, so bits 24 to 31 are stored: i = 1
  // gives 158, i = 2 gives 60.
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return {{"a", bytes}, {"vec:a", bytes}};
}

std::filesystem::path bench_path() {
  return std::filesystem::temp_directory_path() / ("tq_job_file_bench_" + std::to_string(::getpid()) + ".tssjob");
}

void BM_WriteJobZip(benchmark::State& state) {
  const JobAssets assets = make_assets();
  const tq::job::JobManifest manifest;
  const auto path = bench_path();
  // Each iteration writes to the same path; the assets and the manifest are built before timing
  // starts.
  for (auto _ : state) {
    if (!tq::job::write_job_zip(path, manifest, assets)) state.SkipWithError("write failed");
  }
  // Counts the two assets, 128 MiB per iteration at full size, and leaves out the manifest.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * asset_bytes()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteJobZip)->Unit(benchmark::kMillisecond);

void BM_ReadJobZip(benchmark::State& state) {
  const auto path = bench_path();
  // The file is written once, untimed. An error set here, before the loop, means no iteration
  // runs.
  if (!tq::job::write_job_zip(path, tq::job::JobManifest{}, make_assets())) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto job = tq::job::read_job_zip(path);
    if (!job) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(job);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * asset_bytes()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadJobZip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
