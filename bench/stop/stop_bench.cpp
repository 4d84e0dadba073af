// The time from SIGTERM to the end of the tessaran executable (goal: at most 1.5 s) while it works
// with an outside program that would run for ten minutes (a CMYK conversion by Ghostscript, an
// upscale; stand-ins that sleep), during a true-shape nest that would search for ten minutes, and
// of the window under Xvfb once its page runs. Each iteration starts the executable afresh and waits until the work
// is under way; the time is the process's end as its parent sees it. A smoke run
// (TQ_BENCH_SMOKE) makes one iteration of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/app/shell/tessaran_process.hpp"
#include "tests/app/shell/virtual_display.hpp"

namespace tq::testing {
namespace {
using Clock = std::chrono::steady_clock;

int iterations() { return std::getenv("TQ_BENCH_SMOKE") != nullptr ? 1 : 5; }

/// SIGTERM, then the wait for the end: its seconds; exit code other than 0 fails the run.
double stop_seconds(benchmark::State& state, Process& p) {
  const auto sent = Clock::now();
  ::kill(p.pid, SIGTERM);
  const int code = p.wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  if (code != 0) state.SkipWithError("tessaran did not end with 0");
  return seconds;
}

void BM_StopDuringWork(benchmark::State& state, Work work) {
  double worst = 0;
  for (auto _ : state) {
    const StandInMachine m;
    auto [p, port] = m.start();
    if (port == 0) {
      state.SkipWithError("tessaran did not serve");
      break;
    }
    const long before = cpu_ticks(p->pid);
    auto request = m.start_work(*p, port, work);
    const pid_t child = wait_under_way(m, *p, work, before);
    if (work != Work::TrueShapeNest && child == 0) state.SkipWithError("the outside program never started");
    const double seconds = stop_seconds(state, *p);
    request.join();
    if (!m.scratch().empty()) state.SkipWithError("a temporary folder was left");
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_s"] = worst;
}

void BM_StopTheWindow(benchmark::State& state) {
  const VirtualDisplay display;
  double worst = 0;
  for (auto _ : state) {
    const StandInMachine m;
    Process p({}, m.window_env(display.name(), display.bus_address()));
    // Up: the page runs.
    if (!wait_until([&] { return page_runs(p.pid); })) {
      state.SkipWithError("the window never started");
      break;
    }
    const double seconds = stop_seconds(state, p);
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["worst_s"] = worst;
}

BENCHMARK_CAPTURE(BM_StopDuringWork, cmyk_conversion, Work::Conversion)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK_CAPTURE(BM_StopDuringWork, upscale, Work::Upscale)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK_CAPTURE(BM_StopDuringWork, trueshape_nest, Work::TrueShapeNest)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK(BM_StopTheWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations());

}  // namespace
}  // namespace tq::testing

BENCHMARK_MAIN();
