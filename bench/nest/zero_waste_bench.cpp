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

// The runs of a search with a budget that never ends, one after another on this thread.
double one_thread_sum_ms(const job::NestInput& in) {
  const nest::NestGeometry g = nest::resolve_geometry(in);
  double total = 0;
  for (const nest::Candidate& c : nest::candidate_orders(in, nest::kNestSortKeys)) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(nest::maxrects_pack_resolved(in, g, c.order, c.heuristic));
    total += ms_since(t0);
  }
  for (std::uint32_t t = 0; t < nest::kMaxTries; ++t) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(nest::randomized_try(in, nest::kNestSortKeys, t));
    total += ms_since(t0);
  }
  return total;
}

void BM_SearchAllRuns(benchmark::State& state) {
  const job::NestInput in = bench::zero_waste_job(zero_waste_size(state.range(0)), kSeed);
  const int threads = tbb::this_task_arena::max_concurrency();
  const auto forever = nest::budget_from_ms(UINT64_MAX);
  double wallMs = 0;
  double sumMs = 0;
  job::NestResult r;
  for (auto _ : state) {
    sumMs += one_thread_sum_ms(in);
    const auto t0 = Clock::now();
    r = nest::search_orders(in, nest::kNestSortKeys, forever);
    benchmark::DoNotOptimize(r);
    wallMs += ms_since(t0);
  }
  const auto it = static_cast<double>(state.iterations());
  const double idealMs = sumMs / threads / it;
  state.counters["threads"] = threads;
  state.counters["wall_ms"] = wallMs / it;
  state.counters["ideal_ms"] = idealMs;
  state.counters["wall/ideal"] = wallMs / it / idealMs;
  state.counters["height_ratio"] = bench::zero_waste_ratio(r);
}

BENCHMARK(BM_ZeroWasteRun)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllRuns)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(smoke() ? 1 : 3);

}  // namespace
