// The zero-waste instances (n = 1,000 and 3,000): one maxrects run (best short side, area order)
// timed against the frozen reference loop in the same iterations, with a check that both place
// every piece alike; and the search's wall time for all its runs (12 fixed + 512 tries) on the
// arena's threads over the ideal (the sum of the same runs on one thread ÷ the thread count).
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdlib>

#include "bench/nest/maxrects_reference.hpp"
#include "bench/nest/zero_waste.hpp"
#include "core/nest/maxrects.hpp"

namespace {

using namespace tq;
using Clock = std::chrono::steady_clock;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

std::size_t zero_waste_size(std::int64_t n) { return static_cast<std::size_t>(smoke() ? std::min<std::int64_t>(n, 200) : n); }

constexpr std::uint64_t kSeed = 20261215;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_ZeroWasteRun(benchmark::State& state) {
  const job::NestInput in = bench::zero_waste_job(zero_waste_size(state.range(0)), kSeed);
  const nest::NestGeometry g = nest::resolve_geometry(in);
  const auto order = nest::sorted_by_key(in.instances, nest::sort_key_area);
  const auto h = nest::FitHeuristic::BestShortSide;
  const job::NestResult expected = bench::reference::maxrects_pack_resolved(in, g, order, h);
  job::NestResult r = nest::maxrects_pack_resolved(in, g, order, h);
  if (r != expected) {
    state.SkipWithError("the packer places the zero-waste pieces unlike the reference");
    return;
  }
  double refMs = 0;
  double newMs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(bench::reference::maxrects_pack_resolved(in, g, order, h));
    refMs += ms_since(t0);
    t0 = Clock::now();
    r = nest::maxrects_pack_resolved(in, g, order, h);
    benchmark::DoNotOptimize(r);
    newMs += ms_since(t0);
  }
  const auto it = static_cast<double>(state.iterations());
  state.counters["pieces"] = static_cast<double>(in.instances.size());
  state.counters["ref_ms"] = refMs / it;
  state.counters["run_ms"] = newMs / it;
  state.counters["speedup"] = refMs / newMs;
  state.counters["height_ratio"] = bench::zero_waste_ratio(r);
}

// The runs of a search with a budget that never ends, one after another on this thread, each
// timed alone: the reference runs or the packer's own.
template <bool Reference>
double one_thread_sum_ms(const job::NestInput& in) {
  const nest::NestGeometry g = nest::resolve_geometry(in);
  auto run = [&](std::span<const std::size_t> order, nest::FitHeuristic h) {
    const auto t0 = Clock::now();
    if constexpr (Reference) {
      benchmark::DoNotOptimize(bench::reference::maxrects_pack_resolved(in, g, order, h));
    } else {
      benchmark::DoNotOptimize(nest::maxrects_pack_resolved(in, g, order, h));
    }
    return ms_since(t0);
  };
  double total = 0;
  for (const nest::Candidate& c : nest::candidate_orders(in, nest::kNestSortKeys)) total += run(c.order, c.heuristic);
  for (std::uint32_t t = 0; t < nest::kMaxTries; ++t) {
    const auto t0 = Clock::now();
    std::vector<std::size_t> order = nest::sorted_by_key(in.instances, nest::kNestSortKeys.front());
    nest::try_shuffle(order, t);
    total += ms_since(t0) + run(order, static_cast<nest::FitHeuristic>(t % 3));
  }
  return total;
}

// All 12 + 512 runs of a search on the arena's threads, against the ideal of the same runs; the
// batch loop of before (with its runs) in the same iterations, on the same load.
void BM_SearchAllRuns(benchmark::State& state) {
  const job::NestInput in = bench::zero_waste_job(zero_waste_size(state.range(0)), kSeed);
  const int threads = tbb::this_task_arena::max_concurrency();
  const auto forever = nest::budget_from_ms(UINT64_MAX);
  double wallMs = 0;
  double sumMs = 0;
  double refWallMs = 0;
  double refSumMs = 0;
  job::NestResult r;
  for (auto _ : state) {
    refSumMs += one_thread_sum_ms<true>(in);
    auto t0 = Clock::now();
    const job::NestResult ref = bench::reference::search_orders(in, nest::kNestSortKeys, forever);
    refWallMs += ms_since(t0);
    sumMs += one_thread_sum_ms<false>(in);
    t0 = Clock::now();
    r = nest::search_orders(in, nest::kNestSortKeys, forever);
    wallMs += ms_since(t0);
    if (r != ref) {
      state.SkipWithError("the search's result differs from the batch loop's");
      return;
    }
  }
  const auto it = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["wall_ms"] = wallMs / it;
  state.counters["ideal_ms"] = sumMs / threads / it;
  state.counters["wall/ideal"] = wallMs / (sumMs / threads);
  state.counters["ref_wall_ms"] = refWallMs / it;
  state.counters["ref_wall/ideal"] = refWallMs / (refSumMs / threads);
  state.counters["speedup"] = refWallMs / wallMs;
  state.counters["height_ratio"] = bench::zero_waste_ratio(r);
}

BENCHMARK(BM_ZeroWasteRun)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllRuns)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(smoke() ? 1 : 2);

}  // namespace
