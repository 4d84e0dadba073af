// SVG import of translucent artwork: an A3 page (297 x 420 mm, 3508 x 4961 px at 300 dpi) with 200
// circles, each with opacity 0.6 (fill only, stroke only and both, in turn), imported as the file
// import does it (read, hash, render, straight alpha, bounds, crop). Beside it the same page as the
// renderer draws it when no opacity is folded (a style sheet keeps the document as it is; slow: it
// runs only with TQ_BENCH_SLOW_ROAD set) and the floor: the same circles with their translucency
// written as fill and stroke opacity, so that no layer is made by anyone. Goal: the translucent
// page in at most 5 s. A smoke run (TQ_BENCH_SMOKE set) uses a page of A7.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/import/raster_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

enum class Variant { Opacity, SlowRoad, Floor };

// The translucent A3 page: circles of 4-12 mm over the page, opacity 0.6 on each; two of three are
// filled only, every third is stroked only.
std::string a3_page(Variant v) {
  const double scale = smoke() ? 0.125 : 1.0;  // A7 for the smoke run
  std::string body;
  for (int i = 0; i < 200; ++i) {
    const int x = (i * 37) % 280, y = (i * 53) % 400;
    const std::string at = "cx='" + std::to_string((x + 8) * scale) + "mm' cy='" + std::to_string((y + 10) * scale) +
                           "mm' r='" + std::to_string((4 + i % 9) * scale) + "mm'";
    const bool stroked = i % 3 == 2;
    const std::string colour = "#" + std::string(i % 2 ? "c03" : "08f");
    std::string paint = stroked ? "fill='none' stroke='" + colour + "' stroke-width='1.5mm'" : "fill='" + colour + "'";
    if (v == Variant::Floor) {
      paint += stroked ? " stroke-opacity='0.6'" : " fill-opacity='0.6'";
    } else {
      paint += " opacity='0.6'";
    }
    body += "<circle " + at + " " + paint + "/>";
  }
  const std::string w = std::to_string(297 * scale), h = std::to_string(420 * scale);
  return "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "mm' height='" + h + "mm'>" +
         (v == Variant::SlowRoad ? "<style></style>" : "") + body + "</svg>";
}

fs::path write_page(Variant v) {
  const fs::path dir = fs::temp_directory_path() / ("tq_svg_import_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / ("page" + std::to_string(static_cast<int>(v)) + ".svg");
  const std::string text = a3_page(v);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

void BM_SvgTranslucentA3(benchmark::State& state) {
  const auto v = static_cast<Variant>(state.range(0));
  if (v == Variant::SlowRoad && !smoke() && std::getenv("TQ_BENCH_SLOW_ROAD") == nullptr) {
    state.SkipWithError("set TQ_BENCH_SLOW_ROAD to time the document as the renderer draws it unfolded (about a minute)");
    return;
  }
  const fs::path path = write_page(v);
  double wall = 0;
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = import::import_artwork_file(path, std::nullopt);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) std::abort();
    pixels = std::uint64_t{r->artwork.originalWPx} * r->artwork.originalHPx;
    benchmark::DoNotOptimize(r->raster->pixels.data());
  }
  fs::remove_all(path.parent_path());
  state.counters["wall_s"] = wall;
  state.counters["goal_s"] = 5.0;
  state.counters["Mpx"] = static_cast<double>(pixels) / 1e6;
}
BENCHMARK(BM_SvgTranslucentA3)
    ->ArgName("road")  // 0 opacity (folded), 1 the renderer's own layers, 2 floor (paint opacity)
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
