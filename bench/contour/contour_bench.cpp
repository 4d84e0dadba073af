// Contour tracing of a shape 4096 cells wide with holes: microseconds per trace.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "core/contour/trace.hpp"

namespace {

using namespace tq;

// A disc with a ring of round holes and a star-shaped hole in the middle.
image::RgbaImage draw(std::uint32_t w) {
  const std::uint32_t h = w;
  image::RgbaImage img(w, h);
  const double c = w / 2.0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Sampled at the cell's centre. With an even width no centre falls on the middle of the
      // disc: at 512 cells, x = 255 gives dx = -0.5, so atan2 below never gets two zeros.
      const double dx = x + 0.5 - c;
      const double dy = y + 0.5 - c;
      const double r = std::hypot(dx, dy) / c;
      bool on = r <= 0.98;
      // Hole centres lie 45 degrees apart at 0.6 of the radius, so the holes span 0.48 to 0.72 and
      // touch neither the rim nor the star.
      for (int k = 0; k < 8 && on; ++k) {
        const double a = k * 0.7853981633974483;
        const double hx = c + 0.6 * c * std::cos(a);
        const double hy = c + 0.6 * c * std::sin(a);
        if (std::hypot(x + 0.5 - hx, y + 0.5 - hy) < 0.12 * c) on = false;
      }
      const double ang = std::atan2(dy, dx);
      // The star's edge swings between 0.12 and 0.28 of the radius, five times per turn.
      if (r < 0.2 + 0.08 * std::cos(5 * ang)) on = false;
      if (on) img.at(x, y)[3] = 255;
    }
  }
  return img;
}

void BM_TraceContour(benchmark::State& state) {
  const bool smoke = std::getenv("TQ_BENCH_SMOKE") != nullptr;
  const std::uint32_t w = smoke ? 512 : 4096;
  // Static, because the library may enter this function several times per argument; drawing
  // happens once, outside the timed loop.
  static const image::RgbaImage img = draw(w);
  const std::int64_t wUm = 400000;  // about 98 um per cell at 4096 cells
  const std::int64_t offset = state.range(0);
  std::size_t paths = 0;
  std::size_t points = 0;
  for (auto _ : state) {
    const std::vector<contour::Path> out = contour::trace_contour(img, wUm, wUm, offset, 150, true);
    paths = out.size();
    // Reset on each pass, so the counter describes one trace, not a sum.
    points = 0;
    for (const auto& p : out) points += p.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["cells"] = w;
  state.counters["paths"] = static_cast<double>(paths);
  state.counters["points"] = static_cast<double>(points);
}

BENCHMARK(BM_TraceContour)->Arg(0)->Arg(1000)->Arg(-1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
