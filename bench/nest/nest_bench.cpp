// Rectangle nesting of typical DTF jobs (logos of 20–300 mm, some long strips) on a 560 mm roll
// and on 580 × 1000 mm sheets: wall time per strategy, maxrects runs per second, the used length
// or sheet count, and the waste.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/nest/nest.hpp"

namespace {

using namespace tq;
using job::Strategy;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

std::int64_t pieces_for(std::int64_t n) { return smoke() ? std::min<std::int64_t>(n, 60) : n; }

// A fixed seeded job: items of 1–20 copies, mostly logos, one in eight a long strip.
std::vector<job::Instance> dtf_pieces(std::int64_t count) {
  std::mt19937_64 rng(20261215);
  auto mm = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng) * std::int64_t{1000}; };
  std::vector<job::Instance> out;
  for (int item = 0; static_cast<std::int64_t>(out.size()) < count; ++item) {
    std::int64_t w = mm(20, 300);
    std::int64_t h = mm(20, 300);
    if (item % 8 == 7) {
      w = mm(400, 540);
      h = mm(20, 60);
    }
    const bool turn = item % 3 != 0;
    const int qty = std::uniform_int_distribution<int>(1, 20)(rng);
    for (int q = 0; q < qty && static_cast<std::int64_t>(out.size()) < count; ++q) {
      out.push_back(job::Instance{"item" + std::to_string(item), static_cast<std::uint32_t>(q), w, h, turn, 0});
    }
  }
  return out;
}

job::NestInput dtf_job(std::int64_t count, bool sheets, Strategy strategy) {
  job::NestInput in;
  in.instances = dtf_pieces(count);
  in.sheetWidthUm = sheets ? 580000 : 560000;
  if (sheets) in.sheetHeightUm = 1000000;
  in.marginUm = 5000;
  in.gutterUm = 3000;
  in.strategy = strategy;
  in.timeBudgetMs = smoke() ? 50 : 30000;
  return in;
}

void report(benchmark::State& state, const job::NestResult& r, bool sheets) {
  state.counters["waste%"] = r.wastePct * 100.0;
  state.counters["unplaced"] = static_cast<double>(r.unplacedItems.size());
  if (sheets) {
    state.counters["sheets"] = static_cast<double>(r.sheets.size());
  } else {
    state.counters["length_mm"] = r.sheets.empty() ? 0.0 : static_cast<double>(r.sheets[0].heightUm) / 1000.0;
  }
}

void BM_Nest(benchmark::State& state, bool sheets, Strategy strategy) {
  const job::NestInput in = dtf_job(pieces_for(state.range(0)), sheets, strategy);
  job::NestResult r;
  for (auto _ : state) {
    r = nest::nest(in);
    benchmark::DoNotOptimize(r);
  }
  report(state, r, sheets);
}

// One maxrects run in the area order: the unit of work of the search.
void BM_MaxrectsRun(benchmark::State& state) {
  const job::NestInput in = dtf_job(pieces_for(state.range(0)), true, Strategy::Balanced);
  const auto order = nest::sorted_by_key(in.instances, nest::sort_key_area);
  job::NestResult r;
  for (auto _ : state) {
    r = nest::maxrects_pack(in, order, nest::FitHeuristic::BestShortSide);
    benchmark::DoNotOptimize(r);
  }
  state.counters["runs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  report(state, r, true);
}

// The tries a best30s search makes in its budget (fixed candidates + randomised tries per second).
void BM_Best30sTries(benchmark::State& state) {
  const job::NestInput in = dtf_job(pieces_for(state.range(0)), true, Strategy::Best30s);
  const std::uint32_t tries = smoke() ? 8 : 64;
  for (auto _ : state) {
    for (std::uint32_t t = 0; t < tries; ++t) benchmark::DoNotOptimize(nest::randomized_try(in, nest::kNestSortKeys, t));
  }
  state.counters["runs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * tries), benchmark::Counter::kIsRate);
}

// The result's fingerprint: FNV-1a of its compact JSON, so that any change of a placement, a
// sheet or the waste shows beside the time.
std::string result_hash(const job::NestResult& r) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : json::to_compact(r)) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

// A shop ganging many customers' orders: every piece an item of its own, 20–300 mm with sizes
// to the micrometre, two in three turnable.
job::NestInput distinct_job(std::int64_t count) {
  std::mt19937_64 rng(20261217);
  auto um = [&](int loMm, int hiMm) {
    return std::uniform_int_distribution<std::int64_t>(loMm * std::int64_t{1000}, hiMm * std::int64_t{1000} + 999)(rng);
  };
  job::NestInput in = dtf_job(0, true, Strategy::Balanced);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t w = um(20, 300);
    const std::int64_t h = um(20, 300);
    in.instances.push_back(job::Instance{"order" + std::to_string(i), 0, w, h, i % 3 != 0, 0});
  }
  return in;
}

// "balanced" on sheets as the job grows to tens of thousands of pieces (hundreds to thousands of
// sheets): the twelve candidate runs, once, with the result's hash as the label.
void BM_SheetsBalancedLarge(benchmark::State& state, bool distinct) {
  const std::int64_t n = smoke() ? std::min<std::int64_t>(state.range(0), 300) : state.range(0);
  const job::NestInput in = distinct ? distinct_job(n) : dtf_job(n, true, Strategy::Balanced);
  job::NestResult r;
  for (auto _ : state) {
    r = nest::nest(in);
    benchmark::DoNotOptimize(r);
  }
  report(state, r, true);
  state.SetLabel("result " + result_hash(r));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
void once(benchmark::internal::Benchmark* b) { sizes(b); b->Iterations(1); }

BENCHMARK_CAPTURE(BM_Nest, roll_fast, false, Strategy::Fast)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Nest, roll_best30s, false, Strategy::Best30s)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Nest, sheets_fast, true, Strategy::Fast)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Nest, sheets_balanced, true, Strategy::Balanced)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Nest, sheets_best30s, true, Strategy::Best30s)->Apply(once);
BENCHMARK(BM_MaxrectsRun)->Apply(sizes);
BENCHMARK(BM_Best30sTries)->Apply(sizes);
void large(benchmark::internal::Benchmark* b) {
  b->Arg(5000)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(BM_SheetsBalancedLarge, copies, false)->Apply(large);
BENCHMARK_CAPTURE(BM_SheetsBalancedLarge, distinct, true)->Apply(large);

}  // namespace

BENCHMARK_MAIN();
