// The zero-waste instances (n = 1,000 and 3,000): one maxrects run (best short side, area order)
// timed against the packer of the bench-baseline tag (bench/baselines.cmake) in the same
// iterations, with a check that both place every piece alike; and the search's wall time for all
// its runs (12 fixed + 512 tries) on the arena's threads over the ideal (the sum of the same runs on
// one thread ÷ the thread count), beside the baseline's batch loop. Without the baseline (a clone
// without the tag) only today's figures are taken, and the label says so.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdlib>

#include "bench/nest/zero_waste.hpp"
#include "core/nest/maxrects.hpp"
#ifdef TQ_HAVE_NEST_BASELINE
#include "nest_baseline/maxrects.hpp"
#endif

namespace {

using namespace tq;
using Clock = std::chrono::steady_clock;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

std::size_t zero_waste_size(std::int64_t n) { return static_cast<std::size_t>(smoke() ? std::min<std::int64_t>(n, 200) : n); }

constexpr std::uint64_t kSeed = 20261215;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

#ifdef TQ_HAVE_NEST_BASELINE
constexpr bool kBaseline = true;
/// The baseline's run of the same order and heuristic, on its own resolved geometry.
job::NestResult baseline_run(const job::NestInput& in, const nest_baseline::NestGeometry& g,
                             std::span<const std::size_t> order, nest::FitHeuristic h) {
  return nest_baseline::maxrects_pack_resolved(in, g, order, static_cast<nest_baseline::FitHeuristic>(h));
}
#else
constexpr bool kBaseline = false;
#endif

void label_without_baseline(benchmark::State& state) {
  if (!kBaseline) state.SetLabel("today's packer only: the bench-baseline tag is not in this clone");
}

void BM_ZeroWasteRun(benchmark::State& state) {
  const job::NestInput in = bench::zero_waste_job(zero_waste_size(state.range(0)), kSeed);
  const nest::NestGeometry g = nest::resolve_geometry(in);
  const auto order = nest::sorted_by_key(in.instances, nest::sort_key_area);
  const auto h = nest::FitHeuristic::BestShortSide;
  job::NestResult r = nest::maxrects_pack_resolved(in, g, order, h);
#ifdef TQ_HAVE_NEST_BASELINE
  const nest_baseline::NestGeometry baseline_geometry = nest_baseline::resolve_geometry(in);
  if (r != baseline_run(in, baseline_geometry, order, h)) {
    state.SkipWithError("the packer places the zero-waste pieces unlike the baseline");
    return;
  }
#endif
  double refMs = 0;
  double newMs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
#ifdef TQ_HAVE_NEST_BASELINE
    benchmark::DoNotOptimize(baseline_run(in, baseline_geometry, order, h));
    refMs += ms_since(t0);
    t0 = Clock::now();
#endif
    r = nest::maxrects_pack_resolved(in, g, order, h);
    benchmark::DoNotOptimize(r);
    newMs += ms_since(t0);
  }
  const auto it = static_cast<double>(state.iterations());
  state.counters["pieces"] = static_cast<double>(in.instances.size());
  state.counters["run_ms"] = newMs / it;
  if (kBaseline) {
    state.counters["ref_ms"] = refMs / it;
    state.counters["speedup"] = refMs / newMs;
  }
  state.counters["height_ratio"] = bench::zero_waste_ratio(r);
  label_without_baseline(state);
}

// The runs of a search with a budget that never ends, one after another on this thread, each
// timed alone: the baseline's runs or the packer's own.
template <bool Baseline>
double one_thread_sum_ms(const job::NestInput& in) {
  const nest::NestGeometry g = nest::resolve_geometry(in);
#ifdef TQ_HAVE_NEST_BASELINE
  const nest_baseline::NestGeometry baseline_geometry = nest_baseline::resolve_geometry(in);
#endif
  auto run = [&](std::span<const std::size_t> order, nest::FitHeuristic h) {
    const auto t0 = Clock::now();
    if constexpr (Baseline) {
#ifdef TQ_HAVE_NEST_BASELINE
      benchmark::DoNotOptimize(baseline_run(in, baseline_geometry, order, h));
#endif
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
// baseline's batch loop (with its runs) in the same iterations, on the same load.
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
#ifdef TQ_HAVE_NEST_BASELINE
    refSumMs += one_thread_sum_ms<true>(in);
    auto t0 = Clock::now();
    const job::NestResult ref = nest_baseline::search_orders(in, nest::kNestSortKeys, forever);
    refWallMs += ms_since(t0);
#endif
    sumMs += one_thread_sum_ms<false>(in);
    const auto t1 = Clock::now();
    r = nest::search_orders(in, nest::kNestSortKeys, forever);
    wallMs += ms_since(t1);
#ifdef TQ_HAVE_NEST_BASELINE
    if (r != ref) {
      state.SkipWithError("the search's result differs from the baseline's batch loop's");
      return;
    }
#endif
  }
  const auto it = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["wall_ms"] = wallMs / it;
  state.counters["ideal_ms"] = sumMs / threads / it;
  state.counters["wall/ideal"] = wallMs / (sumMs / threads);
  if (kBaseline) {
    state.counters["ref_wall_ms"] = refWallMs / it;
    state.counters["ref_wall/ideal"] = refWallMs / (refSumMs / threads);
    state.counters["speedup"] = refWallMs / wallMs;
  }
  state.counters["height_ratio"] = bench::zero_waste_ratio(r);
  label_without_baseline(state);
}

BENCHMARK(BM_ZeroWasteRun)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllRuns)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(smoke() ? 1 : 2);

}  // namespace
